/*
 * Tests reading of the install record state.json and the probe that reports the installed game
 * version. parse_install_state accepts an object with named fields, ignoring unknown ones, or an
 * array in field order, and reports bad data as InvalidData. read_install_state turns a missing
 * file into an empty state and refuses folders, links, FIFOs and oversized files as Io. The Probe
 * fixture plants records and client files to check when probe_installed_version answers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "manifest/capture_log.h"
#include "manifest/install_state.h"
#include "manifest/temp_dir.h"

namespace tw {
namespace {

using test::CaptureLog;
using test::TempDir;
using test::write_file;

// Array positions map to current, previous and installed_at, so [null,"1.0.0","t"] sets only the
// last two. Surrounding whitespace and an empty object give an empty state.
TEST(InstallState, Forms) {
  struct Case {
    const char* text;
    InstalledState state;
  };
  for (const auto& [text, state] : {
           Case{R"({"current_version":"1.0.0","previous_version":null,"installed_at":"t"})",
                {"1.0.0", {}, "t"}},
           Case{R"({"other":[1,{}],"previous_version":"0.9.0"})", {{}, "0.9.0", {}}},
           Case{R"(["1.2.0"])", {"1.2.0", {}, {}}},
           Case{R"([null,"1.0.0","t"])", {{}, "1.0.0", "t"}},
           Case{" \r\n\t{} ", {}},
       }) {
    auto parsed = parse_install_state(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error().text;
    EXPECT_EQ(*parsed, state) << text;
  }
  // Rejected inputs are empty text, a non-string array item, four array items, a wrongly typed
  // field, a duplicate field, two documents and a bare string.
  for (const char* bad : {"", "[1]", R"(["a","b","c","d"])", R"({"current_version":1})",
                          R"({"current_version":"a","current_version":"b"})", "{} {}", "\"x\""}) {
    auto parsed = parse_install_state(bad);
    ASSERT_FALSE(parsed.ok()) << bad;
    EXPECT_EQ(parsed.error().kind, InstallStateError::Kind::InvalidData);
    EXPECT_FALSE(parsed.error().text.empty());
  }
}

TEST(InstallState, FileReading) {
  TempDir dir;
  // A missing file counts as nothing installed, not as an error.
  auto missing = read_install_state(dir.path() / "state.json");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, InstalledState{});
  // A folder at the name is an Io error rather than an empty state.
  std::filesystem::create_directory(dir.path() / "state.json");
  auto folder = read_install_state(dir.path() / "state.json");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().kind, InstallStateError::Kind::Io);
}

// A FIFO or a link to a device at the name must not hang or exhaust the reader.
TEST(InstallState, SpecialFilesAreRefusedAtOnce) {
  // A link is refused even when its target is a valid record. The size limit is 1048576 bytes, so
  // a record of 2 MiB fails on size.
  struct Case {
    const char* what;
    void (*plant)(const std::filesystem::path& at, const std::filesystem::path& outside);
    const char* error;
  } cases[] = {
      {"link to /dev/zero",
       [](const std::filesystem::path& at, const std::filesystem::path&) {
         std::filesystem::create_symlink("/dev/zero", at);
       },
       "Is a symbolic link"},
      {"link to a valid record outside",
       [](const std::filesystem::path& at, const std::filesystem::path& outside) {
         write_file(outside / "state.json", R"({"current_version":"1.0.0"})");
         std::filesystem::create_symlink(outside / "state.json", at);
       },
       "Is a symbolic link"},
      {"FIFO",
       [](const std::filesystem::path& at, const std::filesystem::path&) {
         ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
       },
       "Not a regular file"},
      {"record of 2 MiB",
       [](const std::filesystem::path& at, const std::filesystem::path&) {
         // A valid array record followed by 2 << 20 bytes (2 MiB) of padding.
         write_file(at, "[\"1.0.0\"]" + std::string(2 << 20, ' '));
       },
       "Larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    TempDir outside;
    c.plant(dir.path() / "state.json", outside.path());
    auto read = read_install_state(dir.path() / "state.json");
    ASSERT_FALSE(read.ok()) << c.what;
    EXPECT_EQ(read.error().kind, InstallStateError::Kind::Io) << c.what;
    EXPECT_EQ(read.error().text, c.error) << c.what;
  }
}

// Absent values are written as null, and fields keep the order current, previous, installed_at.
TEST(InstallState, WrittenForm) {
  EXPECT_EQ(to_compact_json(write_install_state({"1.0.0", {}, "t"})),
            R"({"current_version":"1.0.0","previous_version":null,"installed_at":"t"})");
}

// Case matters and a bare prefix is not enough: "Windows-x86_64" and "win" keep the name without
// .exe.
TEST(InstallState, ClientFileNameAndVersionDir) {
  EXPECT_EQ(client_file_name("linux-x86_64"), "tarnwick_client");
  EXPECT_EQ(client_file_name("windows-x86_64"), "tarnwick_client.exe");
  EXPECT_EQ(client_file_name("windows"), "tarnwick_client.exe");
  EXPECT_EQ(client_file_name("Windows-x86_64"), "tarnwick_client");
  EXPECT_EQ(client_file_name("win"), "tarnwick_client");
  EXPECT_EQ(join_version_dir("/d", "1.0.0"), std::filesystem::path("/d/game/1.0.0"));
}

class Probe : public ::testing::Test {
 protected:
  void SetUp() override { CaptureLog::get().clear(); }
  // The client only has to exist as a file; its content is never run here.
  void install(const std::string& version, const std::string& client = "tarnwick_client") {
    write_file(join_version_dir(dir.path(), version) / client, "#!/bin/sh\n");
  }
  void state(const std::string& json) { write_file(dir.path() / "state.json", json); }
  std::optional<std::string> probe(const char* platform = "linux-x86_64") {
    return probe_installed_version(dir.path(), platform);
  }
  TempDir dir;
};

// Both record forms give the version, and a successful probe logs nothing.
TEST_F(Probe, InstalledVersion) {
  install("1.4.0");
  state(R"({"current_version":"1.4.0"})");
  EXPECT_EQ(probe(), "1.4.0");
  state(R"(["1.4.0"])");
  EXPECT_EQ(probe(), "1.4.0");
  EXPECT_TRUE(CaptureLog::get().records().empty());
}

// Each step leaves one requirement unmet: no record, a version that is not semantic, no version
// folder, then a client path that is a folder. None of them is logged.
TEST_F(Probe, NothingInstalled) {
  EXPECT_FALSE(probe());  // no state.json
  state(R"({"current_version":"1.4"})");
  install("1.4");
  EXPECT_FALSE(probe());  // not a semantic version
  state(R"({"current_version":"2.0.0"})");
  EXPECT_FALSE(probe());  // no folder
  std::filesystem::create_directories(join_version_dir(dir.path(), "2.0.0") / "tarnwick_client");
  EXPECT_FALSE(probe());  // the client is a folder
  EXPECT_TRUE(CaptureLog::get().records().empty());
}

// The client may be a symlink to a file in the version folder, but a dangling link counts as
// absent.
TEST_F(Probe, LinksAndWindowsClient) {
  install("1.0.0", "real");
  auto vdir = join_version_dir(dir.path(), "1.0.0");
  std::filesystem::create_symlink(vdir / "real", vdir / "tarnwick_client");
  std::filesystem::create_symlink(vdir / "gone", vdir / "tarnwick_client.exe");
  state(R"({"current_version":"1.0.0"})");
  EXPECT_EQ(probe(), "1.0.0");
  EXPECT_FALSE(probe("windows-x86_64"));  // broken link
  std::filesystem::remove(vdir / "tarnwick_client.exe");
  install("1.0.0", "tarnwick_client.exe");
  EXPECT_EQ(probe("windows-x86_64"), "1.0.0");
}

// The game folder itself must not be a symlink, even when its target holds a valid client.
TEST_F(Probe, ALinkInPlaceOfTheGameFolderIsNotEntered) {
  TempDir outside;
  write_file(outside.path() / "1.4.0/tarnwick_client", "#!/bin/sh\n");
  std::filesystem::create_directory_symlink(outside.path(), dir.path() / "game");
  state(R"({"current_version":"1.4.0"})");
  EXPECT_FALSE(probe());
}

// A record that cannot be parsed gives no version and exactly one warning under the install
// target.
TEST_F(Probe, UnreadableStateIsLogged) {
  state("{broken");
  EXPECT_FALSE(probe());
  auto warns = CaptureLog::get().messages(log::Level::Warn, log::kInstall);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_TRUE(warns[0].starts_with("state.json unreadable: ")) << warns[0];
}

}  // namespace
}  // namespace tw
