// The built launcher as a process: the self-test path and the second start, each with a fresh
// data folder, home and XDG folders, and a private session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include "base/data_dir_lock.h"
#include "shell/single_instance.h"
#include "support/http_test_server.h"
#include "support/private_bus.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// One isolated run: a temporary root holding the home, XDG, work and data folders, plus a test
// HTTP server with no routes. Every manifest request therefore gets the server's 404 fallback.
// data is built from root, so root must stay declared before it.
struct Sandbox {
  test::TempDir root;
  fs::path data = root / "data";
  test::HttpTestServer server;

  Sandbox() {
    // Creates the folders that env() points at; the data folder itself is left to the test or to
    // the launcher.
    for (const char* d : {"home", "xdg-data", "xdg-config", "xdg-cache", "xdg-runtime", "work"}) {
      fs::create_directories(root / d);
    }
    // Limits the runtime folder to its owner (mode 0700), as the XDG base directory rules expect
    // of XDG_RUNTIME_DIR.
    fs::permissions(root / "xdg-runtime", fs::perms::owner_all);
  }

  // A minimal environment with no display variables. The data folder comes padded with spaces and
  // a tab, and the manifest base with extra slashes, to check that the launcher trims both: the
  // logs expect the bare data path and "…/m".
  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> vars = {
        {"PATH", "/usr/bin:/bin"},
        {"HOME", (root / "home").string()},
        {"XDG_DATA_HOME", (root / "xdg-data").string()},
        {"XDG_CONFIG_HOME", (root / "xdg-config").string()},
        {"XDG_CACHE_HOME", (root / "xdg-cache").string()},
        {"XDG_RUNTIME_DIR", (root / "xdg-runtime").string()},
        {"TMPDIR", root.path().string()},
        {"TW_LAUNCHER_DATA_DIR", "  " + data.string() + "\t"},
        {"TW_LAUNCHER_MANIFEST_BASE", server.url("/m///")},
        {"TW_LAUNCHER_API_BASE", server.url("/api/")},
    };
    // Hands over the test process's bus address, so the launcher uses the same private session bus
    // as any name the test claims.
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      vars["DBUS_SESSION_BUS_ADDRESS"] = bus;
    }
    return vars;
  }

  // Three removable leftovers (a .part download, a versioned staging folder, a bare ".staging"
  // folder) and two items that must stay: an installed client and a plain file whose name merely
  // ends in ".staging".
  void make_leftovers() const {
    write_file(data / "downloads/1.5.0.part", "partial");
    write_file(data / "game/1.4.0/tarnwick_client", "client");
    write_file(data / "game/1.5.0.staging/assets/a", "a");
    fs::create_directories(data / "game/.staging");
    write_file(data / "game/notes.staging", "notes");
  }
  // Checks only the three items a startup cleanup removes.
  bool leftovers_present() const {
    return fs::exists(data / "downloads/1.5.0.part") && fs::exists(data / "game/1.5.0.staging") &&
           fs::exists(data / "game/.staging");
  }

  // vars replaces the whole environment when given, or else env() is used. The launcher runs in
  // root/work with a 60-second limit.
  test::ProcessResult launch(std::vector<std::string> extra_args,
                             std::optional<std::map<std::string, std::string>> vars = {}) const {
    std::vector<std::string> argv = {TW_LAUNCHER_BINARY};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    return test::run_process(argv, vars ? *vars : env(), (root / "work").string(),
                             std::chrono::seconds(60));
  }
};

// A self-test run with a link argument: it must clean the leftovers, keep installed files, log its
// start line and derive the update endpoint from the manifest base. With base "/m///" that becomes
// ".../m/launcher-version.json".
TEST(LauncherProcess, SelfTestLogsTheStartRemovesLeftoversAndOverridesTheUpdater) {
  Sandbox box;
  box.make_leftovers();
  auto result = box.launch({"tarnwick://account", "--self-test"});
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;  // the manifest answers 404

  // The whole downloads folder is gone, not just the .part file inside it.
  EXPECT_FALSE(fs::exists(box.data / "downloads"));
  EXPECT_FALSE(fs::exists(box.data / "game/1.5.0.staging"));
  EXPECT_FALSE(fs::exists(box.data / "game/.staging"));
  EXPECT_TRUE(fs::exists(box.data / "game/1.4.0/tarnwick_client"));
  // A file named *.staging is not a staging folder, so it keeps its content.
  EXPECT_EQ(read_file(box.data / "game/notes.staging"), "notes");

  const std::string log = read_file(box.data / "launcher.log");
  const std::string base = box.server.url("/m");
  EXPECT_NE(log.find(" INFO  tarnwick_launcher_lib: Tarnwick Launcher 0.3.0 starting; data dir " +
                     box.data.string() + ", platform linux-x86_64, manifest base " + base + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" INFO  tarnwick_launcher_lib: launcher update endpoint overridden: " + base +
                     "/launcher-version.json\n"),
            std::string::npos)
      << log;
  // The exact target shows the slashes were collapsed: a plain join of "/m///" would have
  // requested "/m////game-version.json".
  bool fetched = false;
  for (const auto& r : box.server.requests()) fetched |= r.target == "/m/game-version.json";
  EXPECT_TRUE(fetched);
}

// The log is kept at 5,242,880 bytes and emptied at one byte more. \x01 marks the old content,
// since no log line contains it.
TEST(LauncherProcess, LogSizeBoundary) {
  struct Case {
    std::size_t size;
    bool emptied;
  } cases[] = {{5'242'880, false}, {5'242'881, true}};
  for (const auto& c : cases) {
    Sandbox box;
    write_file(box.data / "launcher.log", std::string(c.size, '\x01'));
    auto result = box.launch({"--self-test"});
    ASSERT_FALSE(result.timed_out);
    const std::string log = read_file(box.data / "launcher.log");
    if (c.emptied) {
      EXPECT_EQ(log.find('\x01'), std::string::npos) << c.size;
      // Under 10,000 bytes means only this start's own lines remain.
      EXPECT_LT(log.size(), 10000u);
      EXPECT_TRUE(log.find(" INFO  tarnwick_launcher_lib: Tarnwick Launcher") != std::string::npos);
    } else {
      EXPECT_EQ(log.substr(0, c.size), std::string(c.size, '\x01'));
      // The start line is searched only after the old bytes, which shows it was appended behind
      // them.
      EXPECT_NE(log.find("Tarnwick Launcher 0.3.0 starting", c.size), std::string::npos);
    }
  }
}

// What another user with write access to the data folder may plant there: the launcher neither
// waits on it, nor reads it without limit, nor writes or removes anything through it.
TEST(LauncherProcess, PlantedFifosAndLinksNeitherHangNorReachOutside) {
  // Each case plants one thing in a data folder that already exists. Folders outside the data
  // folder hold content that a launcher following a link would damage.
  struct Case {
    const char* what;
    void (*plant)(const fs::path& data, const fs::path& outside);
  } cases[] = {
      {"FIFO at launcher.log",
       [](const fs::path& data, const fs::path&) {
         // Opening a FIFO blocks until someone opens the other end, so a launcher that opened this
         // path plainly would hang until the time limit.
         ASSERT_EQ(::mkfifo((data / "launcher.log").c_str(), 0600), 0);
       }},
      {"FIFO at state.json",
       [](const fs::path& data, const fs::path&) {
         ASSERT_EQ(::mkfifo((data / "state.json").c_str(), 0600), 0);
       }},
      {"state.json linked to /dev/zero",
       [](const fs::path& data, const fs::path&) {
         // /dev/zero never ends, so only a size-limited read of state.json can finish.
         fs::create_symlink("/dev/zero", data / "state.json");
       }},
      {"launcher.log linked outside",
       [](const fs::path& data, const fs::path& outside) {
         // victim.log is one byte over the log limit, so a launcher that followed this link would
         // empty it.
         fs::create_symlink(outside / "victim.log", data / "launcher.log");
       }},
      {"game linked outside",
       [](const fs::path& data, const fs::path& outside) {
         // outside holds "1.0.0.staging", a name the leftover cleanup removes, so following this
         // link would delete the "keep" file.
         fs::create_directory_symlink(outside, data / "game");
       }},
  };
  for (const auto& c : cases) {
    Sandbox box;
    const fs::path outside = box.root / "outside";
    // 5,242,881 bytes, one over the size at which the log is emptied.
    write_file(outside / "victim.log", std::string(5'242'881, 'v'));
    write_file(outside / "1.0.0.staging/keep", "precious");
    // Created first because mkfifo and the symlinks need the folder to exist.
    fs::create_directories(box.data);
    c.plant(box.data, outside);
    auto result = box.launch({"--self-test"});
    EXPECT_FALSE(result.timed_out) << c.what;
    EXPECT_EQ(result.exit_code, 1) << c.what << ": " << result.err;  // the manifest answers 404
    EXPECT_EQ(read_file(outside / "victim.log"), std::string(5'242'881, 'v')) << c.what;
    EXPECT_EQ(read_file(outside / "1.0.0.staging/keep"), "precious") << c.what;
  }
}

// A platform value made only of spaces falls back to the default, and spaces around a real value
// are trimmed.
TEST(LauncherProcess, PlatformFromTheEnvironmentAndBlankCountsAsUnset) {
  struct Case {
    std::string value;
    std::string platform;
  } cases[] = {{"   ", "linux-x86_64"}, {" windows-x86_64 ", "windows-x86_64"}};
  for (const auto& c : cases) {
    Sandbox box;
    auto vars = box.env();
    vars["TW_LAUNCHER_PLATFORM"] = c.value;
    auto result = box.launch({"--self-test"}, vars);
    ASSERT_FALSE(result.timed_out);
    // The match needs ", platform " and ", manifest" right around the value, so any padding left
    // in would make it fail.
    EXPECT_NE(read_file(box.data / "launcher.log").find(", platform " + c.platform + ", manifest"),
              std::string::npos);
  }
}

// While the test process holds the data folder lock, a self-test run must fail and must not remove
// anything.
TEST(LauncherProcess, SelfTestLeavesAnotherProcessesLeftoversAlone) {
  Sandbox box;
  box.make_leftovers();
  auto held = DataDirLock::try_acquire(box.data);  // as a running launcher holds it
  ASSERT_TRUE(held && held.value());
  auto result = box.launch({"--self-test"});
  ASSERT_FALSE(result.timed_out);
  EXPECT_NE(result.exit_code, 0);
  EXPECT_TRUE(box.leftovers_present());
}

// Started with no arguments, so the window shell runs instead of the self-test, and it cannot open
// a display.
TEST(LauncherProcess, WithoutADisplayTheWindowShellFailureEndsWithCodeOneAndIsLogged) {
  Sandbox box;
  auto vars = box.env();
  vars.erase("DISPLAY");
  vars.erase("WAYLAND_DISPLAY");
  auto result = box.launch({}, vars);
  ASSERT_FALSE(result.timed_out);
  // A crash would show up as a signal instead of an exit code.
  EXPECT_EQ(result.signal, 0) << "ended by a signal";
  EXPECT_EQ(result.exit_code, 1) << result.err;
  // The same message has to reach both stderr and the log, where it is logged at ERROR level.
  const std::string message = "error while running Tarnwick Launcher: cannot open the display";
  EXPECT_NE(result.err.find(message + "\n"), std::string::npos) << result.err;
  EXPECT_NE(
      read_file(box.data / "launcher.log").find(" ERROR tarnwick_launcher_lib: " + message + "\n"),
      std::string::npos)
      << read_file(box.data / "launcher.log");
}

// The test process claims the bus name first, so the launcher must hand over and exit 0 before
// touching the leftovers or the log.
TEST(LauncherProcess, SecondStartHandsOverExitsZeroAndTouchesNothing) {
  Sandbox box;
  box.make_leftovers();
  write_file(box.data / "launcher.log", std::string(5'242'881, 'o'));  // would be emptied

  // The callback runs on the service's own thread, so the result passes to the test thread through
  // a lock and a condition variable.
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::pair<std::vector<std::string>, std::string>> received;
  shell::SingleInstance::Role role{};
  auto first = shell::SingleInstance::claim("com.tarnwick.launcher", {"first"}, "/", role);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_EQ(role, shell::SingleInstance::Role::Primary);
  first.value()->on_second_start([&](std::vector<std::string> args, std::string cwd) {
    std::lock_guard lock(mutex);
    received.emplace(std::move(args), std::move(cwd));
    cv.notify_all();
  });

  auto result = box.launch({"tarnwick://account"});
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  {
    std::unique_lock lock(mutex);
    // The process may already have exited before the hand-over is delivered, so the wait allows up
    // to 10 seconds.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return received.has_value(); }));
  }
  // The hand-over carries the full argv, program path included.
  EXPECT_EQ(received->first, (std::vector<std::string>{TW_LAUNCHER_BINARY, "tarnwick://account"}));
  // Compared canonically, so the path matches even if the temporary root is reached through a
  // symlink.
  EXPECT_EQ(fs::path(received->second), fs::canonical(box.root / "work"));
  EXPECT_TRUE(box.leftovers_present());
  // The exact size shows that the log was neither emptied nor appended to.
  EXPECT_EQ(fs::file_size(box.data / "launcher.log"), 5'242'881u);
}

// An installed copy removes what an interrupted update of it left beside its folder, but not as
// a second start, which hands over before it touches anything.
TEST(LauncherProcess, AnInstalledCopyRemovesItsUpdateLeftoversUnlessItHandsOver) {
  // Runs once as a self-test, which must remove the update leftovers next to the program's folder,
  // and once as a second start, which must keep them.
  for (const bool hand_over : {false, true}) {
    Sandbox box;
    const fs::path lib = box.root / "prefix/lib";
    const fs::path program = lib / "tarnwick-launcher/TarnwickLauncher";
    fs::create_directories(program.parent_path());
    fs::copy_file(TW_LAUNCHER_BINARY, program);
    write_file(program.parent_path() / "version", "0.3.0\n");
    write_file(lib / "tarnwick-launcher.staging/TarnwickLauncher", "the old program");
    write_file(lib / ".tarnwick-launcher.update.part", "package");
    // Kept alive until the end of the iteration, so the name is still owned while the program
    // runs.
    std::unique_ptr<shell::SingleInstance> first;
    if (hand_over) {
      shell::SingleInstance::Role role{};
      auto claimed = shell::SingleInstance::claim("com.tarnwick.launcher", {"first"}, "/", role);
      ASSERT_TRUE(claimed.ok()) << claimed.error();
      ASSERT_EQ(role, shell::SingleInstance::Role::Primary);
      first = std::move(claimed.value());
      first->on_second_start([](std::vector<std::string>, std::string) {});
    }
    // Runs the copied program instead of the built one, so launch() is not used.
    auto result =
        test::run_process({program.string(), hand_over ? "tarnwick://account" : "--self-test"},
                          box.env(), (box.root / "work").string(), std::chrono::seconds(60));
    ASSERT_FALSE(result.timed_out) << hand_over;
    EXPECT_EQ(result.exit_code, hand_over ? 0 : 1) << result.err;  // the manifest answers 404
    EXPECT_EQ(fs::exists(lib / "tarnwick-launcher.staging"), hand_over);
    EXPECT_EQ(fs::exists(lib / ".tarnwick-launcher.update.part"), hand_over);
    // Only the leftovers are removed; the program itself stays.
    EXPECT_EQ(fs::exists(program), true);
    if (!hand_over) {
      const std::string log = read_file(box.data / "launcher.log");
      EXPECT_NE(
          log.find(" INFO  tarnwick_launcher_lib::update: removed what an interrupted "
                   "launcher update left in " +
                   lib.string() + ": tarnwick-launcher.staging, .tarnwick-launcher.update.part\n"),
          std::string::npos)
          << log;
    }
  }
}

}  // namespace
}  // namespace tw

// The private bus is set up once for the whole run, before any test, and GoogleTest takes
// ownership of the environment object.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new tw::test::PrivateBus);
  return RUN_ALL_TESTS();
}
