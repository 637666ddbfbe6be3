#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/data_dir.h"
#include "base/data_dir_lock.h"
#include "base/leftovers.h"
#include "support/temp_dir.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat info {};
  EXPECT_EQ(::lstat(p.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(DataDir, VariableAndUserFoldersAreCreatedWithTheirParents) {
  test::TempDir dir;
  auto made = prepare_data_dir({dir / "a/b/tarnwick", DataDirSource::UserData});
  EXPECT_TRUE(made.usable);
  EXPECT_EQ(made.path, dir / "a/b/tarnwick");
  EXPECT_TRUE(fs::is_directory(made.path));
  // A folder that cannot be made is no error: later file operations fail on their own.
  test::write_file(dir / "file", "x");
  auto blocked = prepare_data_dir({dir / "file/sub", DataDirSource::Variable});
  EXPECT_EQ(blocked.path, dir / "file/sub");
}

TEST(DataDir, TemporaryFallbackIsPrivate) {
  test::TempDir dir;
  mode_t old = ::umask(0);
  auto made = prepare_data_dir({dir / "Tarnwick", DataDirSource::Temporary});
  ::umask(old);
  ASSERT_TRUE(made.usable);
  EXPECT_EQ(made.path, dir / "Tarnwick");
  EXPECT_EQ(mode_of(made.path), 0700u);
  // An existing own folder is used and tightened.
  ::chmod(made.path.c_str(), 0755);
  auto again = prepare_data_dir({dir / "Tarnwick", DataDirSource::Temporary});
  EXPECT_EQ(again.path, dir / "Tarnwick");
  EXPECT_EQ(mode_of(again.path), 0700u);
}

TEST(DataDir, TemporaryFallbackRefusesALinkAndRunsOnAFreshPrivateFolder) {
  test::TempDir dir;
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "Tarnwick");
  auto made = prepare_data_dir({dir / "Tarnwick", DataDirSource::Temporary});
  ASSERT_TRUE(made.usable);
  EXPECT_NE(made.path, dir / "Tarnwick");
  EXPECT_EQ(made.path.parent_path(), dir.path());
  EXPECT_TRUE(made.path.filename().string().starts_with("Tarnwick-"));
  EXPECT_EQ(mode_of(made.path), 0700u);
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  EXPECT_FALSE(make_private_folder(dir / "Tarnwick"));
  test::write_file(dir / "plain", "x");
  EXPECT_FALSE(make_private_folder(dir / "plain"));
}

TEST(DataDir, TemporaryFallbackRefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  test::TempDir dir;
  fs::create_directory(dir / "Tarnwick");
  ASSERT_EQ(::chown((dir / "Tarnwick").c_str(), 65534, 65534), 0);
  EXPECT_FALSE(make_private_folder(dir / "Tarnwick"));
  auto made = prepare_data_dir({dir / "Tarnwick", DataDirSource::Temporary});
  EXPECT_NE(made.path, dir / "Tarnwick");
}

TEST(DataDirLock, OnlyOneHolderAtATime) {
  test::TempDir dir;
  auto first = DataDirLock::try_acquire(dir.path());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->data_dir(), dir.path());
  EXPECT_FALSE(DataDirLock::try_acquire(dir.path()));
  first.reset();
  EXPECT_TRUE(DataDirLock::try_acquire(dir.path()));
  EXPECT_FALSE(DataDirLock::try_acquire(dir / "missing"));
}

TEST(DataDirLock, HeldAcrossProcesses) {
  test::TempDir dir;
  auto held = DataDirLock::try_acquire(dir.path());
  ASSERT_TRUE(held);
  pid_t child = ::fork();
  if (child == 0) _exit(DataDirLock::try_acquire(dir.path()) ? 1 : 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Leftovers, RemovesDownloadsAndStagingFoldersAndLinksButNotPlainFiles) {
  test::TempDir dir;
  test::TempDir outside;
  const auto& d = dir.path();
  test::write_file(d / "downloads/1.5.0.part", "partial");
  test::write_file(d / "game/1.4.0/tarnwick_client", "client");
  test::write_file(d / "game/1.5.0.staging/assets/x", "x");
  fs::create_directories(d / "game/.staging/deep/er");
  test::write_file(d / "game/notes.staging", "notes");
  test::write_file(outside / "keep/file", "precious");
  fs::create_directory_symlink(outside / "keep", d / "game/link.staging");
  test::write_file(d / "game/1.4.0.STAGING/y", "case counts");
  test::write_file(d / "settings.json", "{}");
  auto lock = DataDirLock::try_acquire(d);
  ASSERT_TRUE(lock);
  remove_install_leftovers(*lock);

  EXPECT_FALSE(fs::exists(d / "downloads"));
  EXPECT_FALSE(fs::exists(d / "game/1.5.0.staging"));
  EXPECT_FALSE(fs::exists(d / "game/.staging"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(d / "game/link.staging")));
  EXPECT_EQ(test::read_file(outside / "keep/file"), "precious");
  EXPECT_EQ(test::read_file(d / "game/notes.staging"), "notes");
  EXPECT_TRUE(fs::exists(d / "game/1.4.0/tarnwick_client"));
  EXPECT_TRUE(fs::exists(d / "game/1.4.0.STAGING/y"));
  EXPECT_TRUE(fs::exists(d / "settings.json"));
}

TEST(Leftovers, MissingGameFolderIsFine) {
  test::TempDir dir;
  auto lock = DataDirLock::try_acquire(dir.path());
  ASSERT_TRUE(lock);
  remove_install_leftovers(*lock);
  EXPECT_TRUE(fs::exists(dir / "launcher.lock"));
}

}  // namespace
}  // namespace tw
