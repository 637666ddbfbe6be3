// A running launcher with its window (Xvfb, private session bus) and a second start of the same
// program: the second hands over, exits 0 and leaves the first one's install files alone.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <optional>
#include <thread>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Asks the bus daemon whether anyone owns name, waiting at most 5 seconds. A missing bus or a
// failed call counts as not owned.
bool bus_name_has_owner(const char* name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      nullptr);
  // g_bus_get_sync returns a reference the caller must release.
  g_object_unref(bus);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Creates the sandbox folders and an environment that points the launcher at the test's own
// display and session bus.
std::map<std::string, std::string> launcher_env(const test::TempDir& root, const char* display,
                                                const char* bus) {
  for (const char* d : {"home", "data", "xdg-data", "xdg-config", "xdg-cache", "work"}) {
    fs::create_directories(root / d);
  }
  std::map<std::string, std::string> env = {
      {"PATH", "/usr/bin:/bin"},
      {"DISPLAY", display},
      {"DBUS_SESSION_BUS_ADDRESS", bus},
      {"HOME", (root / "home").string()},
      {"XDG_DATA_HOME", (root / "xdg-data").string()},
      {"XDG_CONFIG_HOME", (root / "xdg-config").string()},
      {"XDG_CACHE_HOME", (root / "xdg-cache").string()},
      {"TW_LAUNCHER_DATA_DIR", (root / "data").string()},
      {"TW_LAUNCHER_MANIFEST_BASE", "http://127.0.0.1:9"},
      {"TW_LAUNCHER_API_BASE", "http://127.0.0.1:9"},
  };
  // Passed on so the X server accepts the launcher's connection.
  if (const char* xauth = std::getenv("XAUTHORITY")) env["XAUTHORITY"] = xauth;
  return env;
}

// Starts the launcher with its output in root/first.out and waits until it owns its bus name.
pid_t start_first(const test::TempDir& root, const std::map<std::string, std::string>& env) {
  // env_c points into env_text, so env_text must stay alive until posix_spawn has returned.
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> env_c;
  for (auto& e : env_text) env_c.push_back(e.data());
  env_c.push_back(nullptr);
  std::string program = TW_LAUNCHER_BINARY;
  char* argv[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string output = (root / "first.out").string();
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // stderr goes to the same file as stdout, so first.out holds everything the launcher printed.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t first = 0;
  const int rc = posix_spawn(&first, program.c_str(), &actions, nullptr, argv, env_c.data());
  posix_spawn_file_actions_destroy(&actions);
  // 0 is this function's failure value, since no spawned child has pid 0.
  if (rc != 0) return 0;
  // Polls up to 300 times every 100 ms, so about 30 seconds. On timeout the child is killed and
  // reaped so it does not outlive the test.
  for (int i = 0; i < 300; ++i) {
    if (bus_name_has_owner("com.tarnwick.launcher")) return first;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
  return 0;
}

// The wait status of the process, or none when it is still running after the time limit.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::seconds limit) {
  // Polls with WNOHANG every 50 ms, so a child that is still running never blocks the test.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// The second start must exit 0 while the first keeps running, and must leave its install files and
// log alone.
TEST(SecondStart, HandsOverToTheRunningWindowAndLeavesItsInstallAlone) {
  const char* display = std::getenv("DISPLAY");
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Both variables are passed to the launcher, so without them the window cannot open.
  if (!display || !bus) GTEST_SKIP() << "needs the test's own display and session bus";
  test::TempDir root;
  const auto env = launcher_env(root, display, bus);
  const std::string program = TW_LAUNCHER_BINARY;
  const pid_t first = start_first(root, env);
  ASSERT_NE(first, 0) << test::read_file(root / "first.out");

  // The first launcher's install in progress.
  test::write_file(root / "data/downloads/2.0.0.part", "partial");
  test::write_file(root / "data/game/2.0.0.staging/tarnwick_client", "client");
  // Taken before the second start; the log may then grow as the first launcher keeps writing, but
  // it must never shrink.
  const auto log_size = fs::file_size(root / "data/launcher.log");

  auto second = test::run_process({program, "tarnwick://account"}, env, (root / "work").string(),
                                  std::chrono::seconds(30));
  EXPECT_FALSE(second.timed_out);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(fs::exists(root / "data/downloads/2.0.0.part"));
  EXPECT_TRUE(fs::exists(root / "data/game/2.0.0.staging/tarnwick_client"));
  const std::string log = test::read_file(root / "data/launcher.log");
  const std::string start_line = "Tarnwick Launcher 0.3.0 starting";
  const auto first_line = log.find(start_line);
  EXPECT_NE(first_line, std::string::npos);
  // A second start line would mean the second process logged its own start instead of handing over
  // first.
  EXPECT_EQ(log.find(start_line, first_line + 1), std::string::npos)
      << "the second start wrote a start line";
  EXPECT_GE(fs::file_size(root / "data/launcher.log"), log_size);

  int status = 0;
  // WNOHANG returns 0 only while the child is still running.
  EXPECT_EQ(::waitpid(first, &status, WNOHANG), 0)
      << "the first launcher ended: " << test::read_file(root / "first.out") << log;
  ::kill(first, SIGTERM);
  ::waitpid(first, &status, 0);
}

// A replay link handed over by a second start starts the game and ends the running launcher,
// cleanly each time: the window goes away on the main loop whichever thread let go of it last.
TEST(SecondStart, AReplayLinkEndsTheRunningWindowCleanlyEveryTime) {
  // The run repeats six times because the window teardown depends on which thread lets go of it
  // last.
  const char* display = std::getenv("DISPLAY");
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!display || !bus) GTEST_SKIP() << "needs the test's own display and session bus";
  for (int run = 0; run < 6; ++run) {
    test::TempDir root;
    const auto env = launcher_env(root, display, bus);
    const fs::path client = root / "data/game/1.0.0/tarnwick_client";
    fs::create_directories(client.parent_path());
    // /bin/true stands in for the game client and exits at once, and state.json marks 1.0.0 as
    // installed.
    fs::copy_file("/bin/true", client);
    test::write_file(root / "data/state.json", R"({"current_version":"1.0.0"})");
    const pid_t first = start_first(root, env);
    ASSERT_NE(first, 0) << test::read_file(root / "first.out");

    auto second =
        test::run_process({TW_LAUNCHER_BINARY, "tarnwick://replay/run-" + std::to_string(run)}, env,
                          (root / "work").string(), std::chrono::seconds(30));
    EXPECT_EQ(second.exit_code, 0) << second.err;
    // On timeout the launcher is killed and reaped before the failure, so it does not outlive the
    // test.
    auto status = wait_for_exit(first, std::chrono::seconds(30));
    if (!status) {
      ::kill(first, SIGKILL);
      ::waitpid(first, nullptr, 0);
      FAIL() << "run " << run << ": the launcher did not end";
    }
    // A signal here points to a crash while tearing the window down.
    ASSERT_TRUE(WIFEXITED(*status))
        << "run " << run << ": ended by signal " << WTERMSIG(*status) << "\n"
        << test::read_file(root / "first.out");
    EXPECT_EQ(WEXITSTATUS(*status), 0) << "run " << run;
    EXPECT_NE(test::read_file(root / "data/launcher.log")
                  .find("exiting launcher after starting the replay"),
              std::string::npos)
        << "run " << run;
  }
}

}  // namespace
}  // namespace tw
