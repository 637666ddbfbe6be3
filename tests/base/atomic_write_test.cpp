/*
 * Checks write_json_atomic, which writes a JSON value through a temporary file next to the target,
 * and temporary_path_for, which names that file. The cases plant stale files, links and folders at
 * the temporary or target name and pin down the outcome: modes come from the umask or from a
 * private mode, a link at the temporary name is never written through, and a failed write keeps
 * the old target.
 */
#include "base/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace tw {
namespace {

// Uses lstat so a link's own mode is read, not its target's; the 07777 mask keeps the permission,
// setuid, setgid and sticky bits and drops the file type.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat info {};
  EXPECT_EQ(::lstat(p.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// The last extension, if any, gives way to .json.tmp: a.b.txt becomes a.b.json.tmp, session gains
// .json.tmp, and settings.json ends as settings.json.tmp.
TEST(AtomicWrite, TemporaryPathReplacesTheExtension) {
  EXPECT_EQ(temporary_path_for("/d/settings.json"), "/d/settings.json.tmp");
  EXPECT_EQ(temporary_path_for("/d/state.json"), "/d/state.json.tmp");
  EXPECT_EQ(temporary_path_for("/d/session"), "/d/session.json.tmp");
  EXPECT_EQ(temporary_path_for("/d/a.b.txt"), "/d/a.b.json.tmp");
  EXPECT_EQ(temporary_path_for("rel.json"), "rel.json.tmp");
}

TEST(AtomicWrite, WritesPrettyFormWithOrWithoutFinalLineFeed) {
  test::TempDir dir;
  Json value = Json::object();
  value["b"] = 1;
  value["a"] = Json::array({"x"});
  // Keys come out in insertion order, b before a, with two-space indentation and, by default, a
  // final line feed.
  ASSERT_TRUE(write_json_atomic(dir / "state.json", value).ok());
  EXPECT_EQ(test::read_file(dir / "state.json"), "{\n  \"b\": 1,\n  \"a\": [\n    \"x\"\n  ]\n}\n");
  AtomicWriteOptions no_feed;
  no_feed.final_line_feed = false;
  ASSERT_TRUE(write_json_atomic(dir / "session.json", value, no_feed).ok());
  EXPECT_EQ(test::read_file(dir / "session.json").back(), '}');
}

TEST(AtomicWrite, DefaultModeFollowsTheUmask) {
  test::TempDir dir;
  // The umask is restored before any assertion, so a failed ASSERT cannot leave the process umask
  // changed.
  mode_t old = ::umask(022);
  auto status = write_json_atomic(dir / "state.json", Json::object());
  ::umask(old);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(mode_of(dir / "state.json"), 0644u);
}

TEST(AtomicWrite, PrivateFileIs0600WhateverTheStaleTemporaryHad) {
  test::TempDir dir;
  test::write_file(dir / "session.json.tmp", "stale");
  ::chmod((dir / "session.json.tmp").c_str(), 0666);
  AtomicWriteOptions options;
  options.mode = 0600;
  options.private_file = true;
  options.final_line_feed = false;
  // With umask 0 nothing is masked off, so a 0600 result can only come from the write itself, not
  // from the stale 0666 temporary.
  mode_t old = ::umask(0);
  auto status = write_json_atomic(dir / "session.json", Json::object({{"version", 1}}), options);
  ::umask(old);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(mode_of(dir / "session.json"), 0600u);
}

TEST(AtomicWrite, PrivateFileNeverFollowsALinkAtTheTemporaryName) {
  test::TempDir dir;
  test::write_file(dir / "victim", "keep me");
  // The write must replace this link rather than open through it: the victim keeps its text and
  // the target ends as a regular file holding {} and a line feed.
  std::filesystem::create_symlink(dir / "victim", dir / "session.json.tmp");
  AtomicWriteOptions options;
  options.mode = 0600;
  options.private_file = true;
  ASSERT_TRUE(write_json_atomic(dir / "session.json", Json::object(), options).ok());
  EXPECT_EQ(test::read_file(dir / "victim"), "keep me");
  EXPECT_EQ(test::read_file(dir / "session.json"), "{}\n");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "session.json"));
}

TEST(AtomicWrite, FailedWriteLeavesTheTargetUntouched) {
  test::TempDir dir;
  ASSERT_TRUE(write_json_atomic(dir / "state.json", Json::object({{"v", "old"}})).ok());
  // A folder at the temporary name makes the write fail before the target is touched.
  std::filesystem::create_directory(dir / "state.json.tmp");
  auto a = write_json_atomic(dir / "state.json", Json::object({{"v", "new"}}));
  EXPECT_FALSE(a.ok());
  EXPECT_EQ(test::read_file(dir / "state.json"), "{\n  \"v\": \"old\"\n}\n");

  // Here the target itself is a non-empty folder, so putting the new file there fails.
  std::filesystem::create_directories(dir / "busy.json" / "inside");
  auto b = write_json_atomic(dir / "busy.json", Json::object());
  ASSERT_FALSE(b.ok());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "busy.json" / "inside"));
  EXPECT_TRUE(std::filesystem::exists(dir / "busy.json.tmp"));  // left in place

  test::write_file(dir / "file", "x");
  auto c = write_json_atomic(dir / "file" / "below.json", Json::object());
  EXPECT_FALSE(c.ok());
}

}  // namespace
}  // namespace tw
