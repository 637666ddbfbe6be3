/*
 * Tests launch_game end to end by running a fixture client copied into an installed version
 * folder. The client records its working folder, arguments, stdin target, open descriptors and
 * environment into the file named by TW_FIXTURE_RECORD, which SetUp points into the temporary data
 * folder. Each test prepares state.json, settings.json and the manifest cached in AppState, calls
 * launch_game, then finish reaps the child and parses the record. Further cases cover the order of
 * refusals, a client that cannot execute, and a game.log that cannot be written or is not a
 * regular file.
 */
#include "launch/launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "base/unique_fd.h"
#include "manifest/capture_log.h"
#include "manifest/install_state.h"
#include "manifest/temp_dir.h"

namespace tw {
namespace {

using test::CaptureLog;
using test::read_file;
using test::TempDir;
using test::write_file;

// One parsed run of the client; fds is sorted so comparisons do not depend on directory listing
// order.
struct Record {
  std::string cwd;
  std::vector<std::string> args;
  std::string stdin_target;
  std::vector<int> fds;
  std::vector<std::string> env;
};

class Launch : public ::testing::Test {
 protected:
  // The child inherits this process's environment, so TW_FIXTURE_RECORD must be set here before
  // any launch.
  void SetUp() override {
    CaptureLog::get().clear();
    st.data_dir = dir.path();
    st.platform = "linux-x86_64";
    record_path = dir.path() / "record.txt";
    ::setenv("TW_FIXTURE_RECORD", record_path.c_str(), 1);
  }
  // Copies the built client binary (TW_FIXTURE_CLIENT) under the platform's client file name,
  // overwriting any earlier copy, and marks the version current in state.json.
  void install(const std::string& version, const std::string& platform = "linux-x86_64") {
    auto vdir = join_version_dir(dir.path(), version);
    std::filesystem::create_directories(vdir);
    std::filesystem::copy_file(TW_FIXTURE_CLIENT, vdir / client_file_name(platform),
                               std::filesystem::copy_options::overwrite_existing);
    write_file(dir.path() / "state.json", R"({"current_version":")" + version + R"("})");
  }
  void settings(const std::string& json) { write_file(dir.path() / "settings.json", json); }
  // Only version and server are filled; launch_game uses the server only when this version matches
  // the installed one.
  void cache(const std::string& version, std::optional<std::string> server) {
    st.manifest.set(GameManifest{1, version, {}, std::move(server), {}, {}});
  }
  // Waits for the started client and reads what it recorded.
  Record finish(const LaunchedGame& game) {
    // The exact child must be reaped. A non-zero exit means the client found no TW_FIXTURE_RECORD
    // (2) or could not open its temporary file (3).
    int status = 0;
    EXPECT_EQ(::waitpid(static_cast<pid_t>(game.pid), &status, 0), static_cast<pid_t>(game.pid));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    Record r;
    // The client writes record_path.tmp and renames it after printing its output, so once it has
    // exited the file read here is complete.
    std::istringstream in(read_file(record_path));
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("cwd:")) r.cwd = line.substr(4);
      if (line.starts_with("arg:")) r.args.push_back(line.substr(4));
      if (line.starts_with("stdin:")) r.stdin_target = line.substr(6);
      if (line.starts_with("fd:")) r.fds.push_back(std::stoi(line.substr(3)));
      if (line.starts_with("env:")) r.env.push_back(line.substr(4));
    }
    std::sort(r.fds.begin(), r.fds.end());
    return r;
  }
  TempDir dir;
  AppState st;
  std::filesystem::path record_path;
};

// The server value is trimmed before use, and arguments come in pairs ordered server, name,
// language, replay. The 5000 bytes already in game.log are gone afterwards, so the log is
// truncated and receives both streams in write order. The descriptor opened without close-on-exec
// must not reach the client, which sees only 0, 1 and 2 with stdin on /dev/null.
TEST_F(Launch, AllFourPairsWorkingFolderStreamsAndNoLeakedDescriptors) {
  install("1.4.0");
  settings(R"({"player_name":"Ada Lovelace","language":"de"})");
  cache("1.4.0", "  play.example:4000 \n");
  write_file(dir.path() / "game.log", std::string(5000, 'o'));
  UniqueFd leaky(::open("/dev/null", O_RDONLY));  // without close-on-exec
  ASSERT_TRUE(leaky);

  auto game = launch_game(st, std::string("tarnwick://replay/Abc"));
  ASSERT_TRUE(game.ok()) << game.error();
  EXPECT_EQ(game->version, "1.4.0");
  Record r = finish(*game);
  EXPECT_EQ(r.args,
            (std::vector<std::string>{"--server", "play.example:4000", "--name", "Ada Lovelace",
                                      "--lang", "de", "--replay-url", "tarnwick://replay/Abc"}));
  EXPECT_EQ(std::filesystem::path(r.cwd),
            std::filesystem::canonical(join_version_dir(dir.path(), "1.4.0")));
  EXPECT_EQ(r.stdin_target, "/dev/null");
  EXPECT_EQ(r.fds, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(read_file(dir.path() / "game.log"), "client output\nclient errors\n");
  // One Info line under lib summarizes the launch, printing each optional value in Some(...) form.
  EXPECT_EQ(CaptureLog::get().messages(log::Level::Info, log::kLib),
            std::vector<std::string>{
                "launched game 1.4.0 (pid " + std::to_string(game->pid) +
                ", server Some(\"play.example:4000\"), player Some(\"Ada Lovelace\"), language "
                "Some(\"de\"), replay Some(\"tarnwick://replay/Abc\"))"});
}

// What start-up set only for the launcher's own window stays out of the game; everything else
// of the launcher's environment reaches it unchanged.
TEST_F(Launch, TheGameInheritsTheEnvironmentWithoutWhatWasSetForTheWindow) {
  install("1.4.0");
  settings(R"({"player_name":"Ada"})");
  ::setenv("TW_WINDOW_ONLY_PROBE", "disable", 1);
  ::setenv("TW_WINDOW_ONLY_PROBE_NOT", "kept", 1);
  ::setenv("TW_KEPT_PROBE", "a=b", 1);
  // Only exact names are removed: TW_WINDOW_ONLY_PROBE_NOT shares the prefix and still reaches the
  // client.
  st.window_only_environment = {"TW_WINDOW_ONLY_PROBE"};

  auto game = launch_game(st, std::nullopt);
  ASSERT_TRUE(game.ok()) << game.error();
  Record r = finish(*game);
  // Entries are counted before the probes are unset, so the child must have exactly one fewer, the
  // single removed name.
  std::size_t launcher_entries = 0;
  for (char** entry = environ; *entry; ++entry) ++launcher_entries;
  ::unsetenv("TW_WINDOW_ONLY_PROBE");
  ::unsetenv("TW_WINDOW_ONLY_PROBE_NOT");
  ::unsetenv("TW_KEPT_PROBE");
  auto has = [&](const std::string& entry) {
    return std::find(r.env.begin(), r.env.end(), entry) != r.env.end();
  };
  EXPECT_FALSE(has("TW_WINDOW_ONLY_PROBE=disable"));
  EXPECT_TRUE(has("TW_WINDOW_ONLY_PROBE_NOT=kept"));
  EXPECT_TRUE(has("TW_KEPT_PROBE=a=b"));
  EXPECT_TRUE(has("TW_FIXTURE_RECORD=" + record_path.string()));
  EXPECT_EQ(r.env.size(), launcher_entries - 1);
}

// None of three cached manifests adds --server: one for another version, one whose server is only
// whitespace, and one without a server. Having no cached manifest adds none either. The language
// "not a tag" is dropped without failing the launch.
TEST_F(Launch, ServerOnlyFromAManifestOfTheInstalledVersion) {
  install("1.4.0");
  settings(R"({"player_name":"Ada","language":"not a tag"})");
  for (auto [version, server] : {std::pair<std::string, std::optional<std::string>>{"1.5.0", "s"},
                                 {"1.4.0", std::string(" \t ")},
                                 {"1.4.0", std::nullopt}}) {
    cache(version, server);
    auto game = launch_game(st, std::nullopt);
    ASSERT_TRUE(game.ok()) << game.error();
    EXPECT_EQ(finish(*game).args, (std::vector<std::string>{"--name", "Ada"}));
  }
  st.manifest.set(std::nullopt);
  auto game = launch_game(st, std::nullopt);
  ASSERT_TRUE(game.ok());
  EXPECT_EQ(finish(*game).args, (std::vector<std::string>{"--name", "Ada"}));
}

// A replay starts even with no settings.json, passing only the replay pair.
TEST_F(Launch, ReplayNeedsNoName) {
  install("1.4.0");
  auto game = launch_game(st, std::string("tarnwick://replay/x"));
  ASSERT_TRUE(game.ok()) << game.error();
  EXPECT_EQ(finish(*game).args, (std::vector<std::string>{"--replay-url", "tarnwick://replay/x"}));
}

// Each refusal is reached by removing the previous cause, so the checks run in this order:
// installing, missing player name, missing or invalid platform (".."), then not installed. No
// refusal creates game.log.
TEST_F(Launch, ChecksInOrder) {
  st.installing = true;
  EXPECT_EQ(launch_game(st, std::nullopt).error(), "Please wait for the installation to finish.");
  st.installing = false;
  EXPECT_EQ(launch_game(st, std::nullopt).error(), "Please enter a player name before playing.");
  settings(R"({"player_name":"Ada"})");
  st.platform.reset();
  EXPECT_EQ(launch_game(st, std::nullopt).error(), "Tarnwick is not available on this platform.");
  st.platform = "..";
  EXPECT_EQ(launch_game(st, std::nullopt).error(), "Tarnwick is not available on this platform.");
  st.platform = "linux-x86_64";
  EXPECT_EQ(launch_game(st, std::nullopt).error(), "Tarnwick is not installed yet.");
  install("1.4.0");
  // A folder at the client's path counts as not installed instead of failing at start.
  auto client = join_version_dir(dir.path(), "1.4.0") / "tarnwick_client";
  std::filesystem::remove(client);
  std::filesystem::create_directory(client);
  EXPECT_EQ(launch_game(st, std::nullopt).error(), "Tarnwick is not installed yet.");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "game.log"));  // refused before the log
}

// The spawn error text goes into the user message and is logged once at Error under lib.
TEST_F(Launch, ProcessThatCannotStart) {
  install("1.4.0");
  settings(R"({"player_name":"Ada"})");
  auto client = join_version_dir(dir.path(), "1.4.0") / "tarnwick_client";
  std::filesystem::permissions(
      client, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto game = launch_game(st, std::nullopt);
  ASSERT_FALSE(game.ok());
  // No execute bit at all: refused even for root.
  EXPECT_EQ(game.error(), "Could not start the game: Permission denied");
  EXPECT_EQ(CaptureLog::get().messages(log::Level::Error, log::kLib),
            std::vector<std::string>{"launch failed: Permission denied"});
}

// A directory at game.log does not stop the launch. Output is discarded, the client still sees
// only 0 to 2, and one warning names the path and error.
TEST_F(Launch, UnwritableGameLogDiscardsOutput) {
  install("1.4.0");
  settings(R"({"player_name":"Ada"})");
  std::filesystem::create_directory(dir.path() / "game.log");
  auto game = launch_game(st, std::nullopt);
  ASSERT_TRUE(game.ok()) << game.error();
  Record r = finish(*game);
  EXPECT_EQ(r.fds, (std::vector<int>{0, 1, 2}));
  auto warns = CaptureLog::get().messages(log::Level::Warn, log::kLaunch);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0], "cannot write " + (dir.path() / "game.log").string() + ": Is a directory");
}

// Another user who can write the data folder plants something at the log's name: the client
// still starts, with its output discarded, and nothing outside the folder is emptied.
TEST_F(Launch, AGameLogThatIsNotARegularFileIsNeverWritten) {
  // Each case pins the open error. A symlink is refused outright, and a FIFO with a reader opens
  // but is rejected as not regular. A FIFO without a reader fails with "No such device or address"
  // instead of waiting for one.
  struct Case {
    const char* what;
    bool link;    // a link to a file outside; else a FIFO
    bool reader;  // somebody reads the FIFO
    const char* error;
  } cases[] = {
      {"link to a file outside", true, false, "Is a symbolic link"},
      {"FIFO with a reader", false, true, "Not a regular file"},
      {"FIFO without a reader", false, false, "No such device or address"},
  };
  install("1.4.0");
  settings(R"({"player_name":"Ada"})");
  for (const auto& c : cases) {
    CaptureLog::get().clear();
    TempDir outside;
    const auto log_path = dir.path() / "game.log";
    // Clears the previous case's plant; removing a missing path just returns false.
    std::filesystem::remove(log_path);
    UniqueFd reader;
    if (c.link) {
      write_file(outside.path() / "victim", "keep me");
      std::filesystem::create_symlink(outside.path() / "victim", log_path);
    } else {
      ASSERT_EQ(::mkfifo(log_path.c_str(), 0600), 0);
      // Opened non-blocking so the test does not wait for a writer; it closes when reader leaves
      // scope at the end of the case.
      if (c.reader) reader = UniqueFd(::open(log_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    }
    auto game = launch_game(st, std::nullopt);
    ASSERT_TRUE(game.ok()) << c.what << ": " << game.error();
    EXPECT_EQ(finish(*game).fds, (std::vector<int>{0, 1, 2})) << c.what;
    EXPECT_EQ(CaptureLog::get().messages(log::Level::Warn, log::kLaunch),
              std::vector<std::string>{"cannot write " + log_path.string() + ": " + c.error})
        << c.what;
    // The target keeps its content, so nothing was truncated through the link.
    if (c.link) {
      EXPECT_EQ(read_file(outside.path() / "victim"), "keep me");
    }
  }
}

// pick_server_address also trims Unicode spaces such as no-break and ideographic space, and a
// blank server gives no value. game_arguments emits only the pairs whose values are present.
TEST(LaunchArguments, PickServerAndPairs) {
  GameManifest m;
  m.server = "\u00a0 srv:1 \u3000";
  EXPECT_EQ(pick_server_address(m), "srv:1");
  m.server = " ";
  EXPECT_FALSE(pick_server_address(m));
  EXPECT_EQ(game_arguments({}, "n", {}, {}), (std::vector<std::string>{"--name", "n"}));
  EXPECT_TRUE(game_arguments({}, {}, {}, {}).empty());
}

}  // namespace
}  // namespace tw
