/*
 * Exercises three pieces that work on the launcher's data folder: prepare_data_dir, which makes
 * the chosen folder and, for the temporary fallback, insists on a private folder of the current
 * user; DataDirLock, a lock on launcher.lock in that folder that one holder has at a time; and
 * remove_install_leftovers, which clears interrupted downloads, staging folders and set-aside
 * copies. Cleanup takes the held lock object itself, so each cleanup test takes the lock first.
 * Many cases plant links into a second temporary folder to show that cleanup removes links but
 * never deletes or moves anything through them.
 */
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

// Reads the path's own permission bits without following a link; a failed lstat fails the test and
// gives 0.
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
  // A path component is a regular file, so the folder cannot be made; the chosen path still comes
  // back unchanged.
  auto blocked = prepare_data_dir({dir / "file/sub", DataDirSource::Variable});
  EXPECT_EQ(blocked.path, dir / "file/sub");
}

TEST(DataDir, TemporaryFallbackIsPrivate) {
  test::TempDir dir;
  // With umask 0 the 0700 mode can only come from prepare_data_dir itself.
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
  // The link at the fallback name is neither used nor entered: a fresh folder beside it, whose
  // name starts with Tarnwick-, is made with mode 0700, and the link's target stays empty.
  auto made = prepare_data_dir({dir / "Tarnwick", DataDirSource::Temporary});
  ASSERT_TRUE(made.usable);
  EXPECT_NE(made.path, dir / "Tarnwick");
  EXPECT_EQ(made.path.parent_path(), dir.path());
  EXPECT_TRUE(made.path.filename().string().starts_with("Tarnwick-"));
  EXPECT_EQ(mode_of(made.path), 0700u);
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  // make_private_folder answers false both for a link and for a plain file at the name.
  EXPECT_FALSE(make_private_folder(dir / "Tarnwick"));
  test::write_file(dir / "plain", "x");
  EXPECT_FALSE(make_private_folder(dir / "plain"));
}

TEST(DataDir, TemporaryFallbackRefusesAFolderOfAnotherUser) {
  // Giving a folder to another user id needs root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  test::TempDir dir;
  fs::create_directory(dir / "Tarnwick");
  ASSERT_EQ(::chown((dir / "Tarnwick").c_str(), 65534, 65534), 0);
  EXPECT_FALSE(make_private_folder(dir / "Tarnwick"));
  // Because the folder belongs to another user, prepare_data_dir moves to a different path.
  auto made = prepare_data_dir({dir / "Tarnwick", DataDirSource::Temporary});
  EXPECT_NE(made.path, dir / "Tarnwick");
}

// The lock when this process took it; null when it is busy or cannot be used.
std::shared_ptr<const DataDirLock> take_lock(const fs::path& data_dir) {
  // try_acquire has three outcomes: an error when the folder cannot be used, success with a null
  // pointer when the lock is held, and success with the lock; the first two both become null here.
  auto taken = DataDirLock::try_acquire(data_dir);
  return taken ? taken.value() : nullptr;
}

TEST(DataDirLock, OnlyOneHolderAtATime) {
  test::TempDir dir;
  auto first = take_lock(dir.path());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->data_dir(), dir.path());
  // Even the process that already holds the lock gets busy on a second try, shown as success with
  // a null value.
  auto busy = DataDirLock::try_acquire(dir.path());
  ASSERT_TRUE(busy.ok());  // held by another: not an error
  EXPECT_FALSE(busy.value());
  // Dropping the only reference releases the lock, so the next take succeeds.
  first.reset();
  EXPECT_TRUE(take_lock(dir.path()));
  // A folder that does not exist is an error, not busy.
  EXPECT_FALSE(DataDirLock::try_acquire(dir / "missing").ok());
}

TEST(DataDirLock, HeldAcrossProcesses) {
  test::TempDir dir;
  auto held = take_lock(dir.path());
  ASSERT_TRUE(held);
  pid_t child = ::fork();
  // The child exits 0 when it fails to take the lock, so the parent expects 0; _exit skips atexit
  // handlers and stdio flushing inherited from the parent.
  if (child == 0) _exit(take_lock(dir.path()) ? 1 : 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Each case plants a non-file at launcher.lock, and try_acquire must fail with the lock path, a
// colon and the reason, without creating a dangling link's target or changing a linked file.
TEST(DataDirLock, SomethingOtherThanAFileAtTheLockNameIsAnErrorThatSaysWhat) {
  struct Case {
    const char* what;
    // The captureless lambdas below convert to this function pointer.
    void (*plant)(const fs::path& lock, const fs::path& outside);
    const char* error;
  } cases[] = {
      {"link to a file",
       [](const fs::path& lock, const fs::path& outside) {
         test::write_file(outside / "victim", "keep me");
         fs::create_symlink(outside / "victim", lock);
       },
       "Is a symbolic link"},
      {"dangling link",
       [](const fs::path& lock, const fs::path& outside) {
         fs::create_symlink(outside / "nothing", lock);
       },
       "Is a symbolic link"},
      {"FIFO", [](const fs::path& lock, const fs::path&) { ::mkfifo(lock.c_str(), 0600); },
       "Not a regular file"},
      {"folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); },
       "Is a directory"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::TempDir outside;
    const fs::path lock = dir / "launcher.lock";
    c.plant(lock, outside.path());
    auto taken = DataDirLock::try_acquire(dir.path());
    ASSERT_FALSE(taken.ok()) << c.what;
    EXPECT_EQ(taken.error(), lock.string() + ": " + c.error) << c.what;
    EXPECT_FALSE(fs::exists(outside / "nothing")) << c.what;
    // Only the link-to-a-file case plants a victim.
    if (fs::exists(outside / "victim")) {
      EXPECT_EQ(test::read_file(outside / "victim"), "keep me");
    }
  }
}

// Cleanup removes the downloads folder whole and, under game, folders and links whose names end in
// .staging, including one named just .staging; a plain file with that ending, version folders, the
// upper-case STAGING name and settings.json stay.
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
  auto lock = take_lock(d);
  ASSERT_TRUE(lock);
  // remove_install_leftovers takes the held lock, so it runs only after take_lock succeeds.
  remove_install_leftovers(*lock);

  EXPECT_FALSE(fs::exists(d / "downloads"));
  EXPECT_FALSE(fs::exists(d / "game/1.5.0.staging"));
  EXPECT_FALSE(fs::exists(d / "game/.staging"));
  // symlink_status checks the link itself; fs::exists on the path would follow it to the still
  // existing target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(d / "game/link.staging")));
  EXPECT_EQ(test::read_file(outside / "keep/file"), "precious");
  EXPECT_EQ(test::read_file(d / "game/notes.staging"), "notes");
  EXPECT_TRUE(fs::exists(d / "game/1.4.0/tarnwick_client"));
  EXPECT_TRUE(fs::exists(d / "game/1.4.0.STAGING/y"));
  EXPECT_TRUE(fs::exists(d / "settings.json"));
}

TEST(Leftovers, MissingGameFolderIsFine) {
  test::TempDir dir;
  auto lock = take_lock(dir.path());
  ASSERT_TRUE(lock);
  remove_install_leftovers(*lock);
  // The lock file itself is not treated as a leftover.
  EXPECT_TRUE(fs::exists(dir / "launcher.lock"));
}

TEST(Leftovers, ALinkInPlaceOfGameOrDownloadsIsRemovedOrLeftButNeverEntered) {
  struct Case {
    const char* name;
    bool link_removed;  // "downloads" goes as a whole; "game" is only ever listed
  } cases[] = {{"game", false}, {"downloads", true}};
  for (const auto& c : cases) {
    test::TempDir dir;
    test::TempDir outside;
    // Outside the data folder, names that cleanup acts on: a staging folder, a set-aside copy and
    // a partial download.
    test::write_file(outside / "1.0.0.staging/keep", "precious");
    test::write_file(outside / "1.0.0~set-aside/keep", "precious");
    test::write_file(outside / "1.0.0.part", "precious");
    fs::create_directory_symlink(outside.path(), dir / c.name);
    auto lock = take_lock(dir.path());
    ASSERT_TRUE(lock);
    remove_install_leftovers(*lock);
    EXPECT_EQ(test::read_file(outside / "1.0.0.staging/keep"), "precious") << c.name;
    EXPECT_EQ(test::read_file(outside / "1.0.0~set-aside/keep"), "precious") << c.name;
    EXPECT_EQ(test::read_file(outside / "1.0.0.part"), "precious") << c.name;
    // No set-aside copy was moved back to 1.0.0 through the link.
    EXPECT_FALSE(fs::exists(outside / "1.0.0")) << c.name;
    EXPECT_EQ(fs::is_symlink(dir / c.name), !c.link_removed) << c.name;
  }
}

// Activation on a file system without an atomic exchange moves the old copy aside, then the new
// one in; the start after a kill at any point of that finds a complete copy at the version name.
TEST(Leftovers, ASetAsideCopyGoesBackWhenItsVersionHasNoFolder) {
  struct Case {
    const char* moment;
    bool version_folder;  // the new copy already moved in
    bool staging_folder;  // the new copy still waits at the staging name
    const char* expected_client;
  } cases[] = {
      {"between the two moves", false, true, "old"},
      {"after both moves", true, false, "new"},
      {"after both moves, old copy half removed", true, true, "new"},
  };
  // Without a version folder the set-aside copy is moved back to 1.0.0 and the waiting staging
  // copy is dropped; with one, the new copy stays and both the set-aside and staging folders go.
  for (const auto& c : cases) {
    test::TempDir dir;
    const auto game = dir / "game";
    const auto aside = game / set_aside_name("1.0.0");  // where activation moves the old copy
    test::write_file(aside / "tarnwick_client", "old");
    test::write_file(aside / "assets/data", "old assets");
    if (c.version_folder) test::write_file(game / "1.0.0/tarnwick_client", "new");
    if (c.staging_folder) test::write_file(game / "1.0.0.staging/tarnwick_client", "new");
    auto lock = take_lock(dir.path());
    ASSERT_TRUE(lock);
    remove_install_leftovers(*lock);
    EXPECT_EQ(test::read_file(game / "1.0.0/tarnwick_client"), c.expected_client) << c.moment;
    EXPECT_FALSE(fs::exists(aside)) << c.moment;
    EXPECT_FALSE(fs::exists(game / "1.0.0.staging")) << c.moment;
  }
}

// A link at a set-aside name is removed without being followed or moved to 1.0.0; a plain file at
// such a name stays and is not moved; a folder named ~set-aside alone has no version and is kept.
TEST(Leftovers, SetAsideNamesThatAreNotFoldersAreNeverFollowed) {
  test::TempDir dir;
  test::TempDir outside;
  const auto game = dir / "game";
  test::write_file(outside / "keep/tarnwick_client", "precious");
  fs::create_directories(game);
  fs::create_directory_symlink(outside / "keep", game / "1.0.0~set-aside");
  test::write_file(game / "2.0.0~set-aside", "a plain file stays");
  fs::create_directory(game / "~set-aside");  // no version name: left alone
  auto lock = take_lock(dir.path());
  ASSERT_TRUE(lock);
  remove_install_leftovers(*lock);
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "1.0.0~set-aside")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "1.0.0")));
  EXPECT_FALSE(fs::exists(game / "2.0.0"));
  EXPECT_EQ(test::read_file(outside / "keep/tarnwick_client"), "precious");
  EXPECT_EQ(test::read_file(game / "2.0.0~set-aside"), "a plain file stays");
  EXPECT_TRUE(fs::is_directory(game / "~set-aside"));
}

}  // namespace
}  // namespace tw
