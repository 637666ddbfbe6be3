// The launcher's files in its data folder, with whatever another user with write access to the
// folder may have planted at their names.
#include "base/data_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "base/atomic_write.h"
#include "base/settings.h"
#include "support/temp_dir.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// One thing planted at a data file's name, with the error text that every reader must report for
// it.
struct Planted {
  const char* what;
  std::function<void(const fs::path& at, const fs::path& outside)> plant;
  const char* error;  // what the reader reports
};

// A FIFO that somebody holds open for writing and never writes to: a blocking read would wait
// for ever.
struct FifoWithWriter {
  UniqueFd reader, writer;
};

// Takes fifo by reference because one case stores its open ends there, keeping them open after
// planting.
std::vector<Planted> planted_things(FifoWithWriter& fifo) {
  return {
      {"link to a file outside",
       [](const fs::path& at, const fs::path& outside) {
         test::write_file(outside / "victim", "{\"player_name\": \"secret\"}");
         fs::create_symlink(outside / "victim", at);
       },
       "Is a symbolic link"},
      {"link to /dev/zero",
       [](const fs::path& at, const fs::path&) { fs::create_symlink("/dev/zero", at); },
       "Is a symbolic link"},
      {"FIFO",
       [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "Not a regular file"},
      {"FIFO with a silent writer",
       [&fifo](const fs::path& at, const fs::path&) {
         ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
         // The reader end opens non-blocking first, so the blocking write-only open that follows
         // finds a reader and returns.
         fifo.reader = UniqueFd(::open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
         fifo.writer = UniqueFd(::open(at.c_str(), O_WRONLY | O_CLOEXEC));
       },
       "Not a regular file"},
      {"folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); },
       "Is a directory"},
      {"file over the limit",
       [](const fs::path& at, const fs::path&) {
         // One byte over kMaxDataFileBytes.
         test::write_file(at, std::string(kMaxDataFileBytes + 1, ' '));
       },
       "Larger than 1048576 bytes"},
  };
}

TEST(DataFile, ReadersRefuseAtOnceWhatIsNotASmallRegularFile) {
  FifoWithWriter fifo;
  // fifo lives outside the loop, so the writer end stays open while the readers run.
  for (const auto& c : planted_things(fifo)) {
    test::TempDir dir;
    test::TempDir outside;
    c.plant(dir / "settings.json", outside.path());
    auto read = read_data_file(dir / "settings.json");
    ASSERT_FALSE(read.ok()) << c.what;
    EXPECT_EQ(read.error().text, c.error) << c.what;
    // read_settings_file reports the same text as a plain string, and read_settings falls back to
    // settings without a player name.
    auto settings = read_settings_file(dir.path());
    ASSERT_FALSE(settings.ok()) << c.what;
    EXPECT_EQ(settings.error(), c.error) << c.what;
    EXPECT_FALSE(read_settings(dir.path()).player_name) << c.what;
  }
}

// Exactly kMaxDataFileBytes is accepted; a missing file is an error that missing() tells apart
// from a refusal.
TEST(DataFile, ReadsARegularFileUpToTheLimit) {
  test::TempDir dir;
  test::write_file(dir / "state.json", std::string(kMaxDataFileBytes, ' '));
  auto read = read_data_file(dir / "state.json");
  ASSERT_TRUE(read.ok()) << read.error().text;
  EXPECT_EQ(read->size(), kMaxDataFileBytes);
  auto missing = read_data_file(dir / "nothing.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().missing());
}

// A link at the temporary name or at the target itself is replaced, not written through: the
// victim keeps its text and the target becomes a regular file with new content.
TEST(DataFile, WritersNeverFollowALinkPlantedAtATemporaryOrTargetName) {
  struct Case {
    const char* link;  // the name in the data folder that points outside
    std::function<Status(const fs::path& dir)> write;
    const char* written;  // the file that must then hold the new content
  } cases[] = {
      {"settings.json.tmp",
       [](const fs::path& dir) {
         return write_settings(settings_path(dir), Settings{std::string("Ada"), std::nullopt});
       },
       "settings.json"},
      {"settings.json",
       [](const fs::path& dir) {
         return write_settings(settings_path(dir), Settings{std::string("Ada"), std::nullopt});
       },
       "settings.json"},
      {"state.json.tmp",
       [](const fs::path& dir) { return write_json_atomic(dir / "state.json", Json::object()); },
       "state.json"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::TempDir outside;
    test::write_file(outside / "victim", "keep me");
    fs::create_symlink(outside / "victim", dir / c.link);
    auto status = c.write(dir.path());
    ASSERT_TRUE(status.ok()) << c.link << ": " << status.error();
    EXPECT_EQ(test::read_file(outside / "victim"), "keep me") << c.link;
    EXPECT_FALSE(fs::is_symlink(dir / c.written)) << c.link;
    EXPECT_NE(test::read_file(dir / c.written), "keep me") << c.link;
  }
}

TEST(DataFile, CreatedFilesAreRegularAndNotInheritedByChildren) {
  test::TempDir dir;
  auto file = open_data_file(dir / "game.log", O_WRONLY | O_CREAT | O_TRUNC);
  ASSERT_TRUE(file.ok()) << file.error().text;
  // Close-on-exec is set and O_NONBLOCK is clear on the new descriptor.
  EXPECT_NE(::fcntl(file->get(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(::fcntl(file->get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_TRUE(fs::is_regular_file(dir / "game.log"));
}

}  // namespace
}  // namespace tw
