// The launcher's own update end to end: an installed copy in a private folder finds a newer
// signed launcher on a local update server, shows the download in its window, replaces its own
// folder and starts the new program in its place; with a bad signature it stays as it was and
// goes on to the game panel.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "e2e/launcher_test.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace tw::e2e {
namespace {

namespace fs = std::filesystem;
namespace regions = page_regions;
using namespace std::chrono_literals;

// Every entry under root with its type and contents.
std::string tree_text(const fs::path& root) {
  std::vector<std::string> lines;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string line = fs::relative(e.path(), root).string();
    if (e.is_regular_file())
      line += " " + std::to_string(std::hash<std::string>{}(test::read_file(e.path())));
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class SelfUpdate : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    // The installed copy: the launcher with the test keys, its window module and the page's web
    // extension beside it.
    copy_layout(folder());
    std::ofstream(folder() / "version") << "0.3.0\n";
    // The game manifest answers late, so the game panel's check stays on screen a while.
    auto game = test::TestReply::error(404);
    game.delay_head = 3000ms;
    server.serve("/game-version.json", game);
  }

  static void copy_layout(const fs::path& root) {
    fs::create_directories(root / "web-extension");
    fs::copy_file(TW_E2E_LAUNCHER, root / "TarnwickLauncher");
    fs::copy_file(TW_E2E_WINDOW_MODULE, root / "libtarnwick_shell_window.so");
    fs::copy_file(TW_E2E_WEB_EXTENSION, root / "web-extension/libtarnwick_web_extension.so");
  }

  fs::path lib() const { return dir / "prefix/lib"; }
  fs::path folder() const { return lib() / "tarnwick-launcher"; }
  fs::path program() const { return folder() / "TarnwickLauncher"; }

  // A launcher 0.4.0 whose program records each start and the environment it was given; 3 MB of
  // filler make a download of some seconds, long enough for the window to be read on a busy
  // machine. signed_right false signs other bytes than those served; a stall stops the download
  // this long after a third.
  void publish_update(bool signed_right, std::chrono::milliseconds stall = 0ms) {
    const fs::path root = dir / "package";
    fs::create_directories(root);
    std::ofstream(root / "TarnwickLauncher")
        << "#!/bin/sh\necho \"started 0.4.0\" >> \"$TW_E2E_UPDATE_RECORD\"\n"
        << "env > \"$TW_E2E_UPDATE_RECORD.env\"\n";
    fs::permissions(root / "TarnwickLauncher", fs::perms(0755));
    std::ofstream(root / "version") << "0.4.0\n";
    std::mt19937 random(7);
    std::string filler(3 * 1000 * 1000, '\0');
    for (auto& c : filler) c = static_cast<char>(random());
    std::ofstream(root / "filler.bin", std::ios::binary) << filler;
    const fs::path package = dir / "TarnwickLauncher-0.4.0-linux-x86_64.tar.gz";
    ASSERT_EQ(run_tool({"tar", "-czf", package.string(), "-C", root.string(), "TarnwickLauncher",
                        "version", "filler.bin"})
                  .code,
              0);
    const fs::path signed_file = dir / "signed.bin";
    if (signed_right) {
      fs::copy_file(package, signed_file);
    } else {
      std::ofstream(signed_file) << "other bytes";
    }
    ASSERT_EQ(run_tool({"minisign", "-S", "-s", TW_E2E_SECRET_KEY, "-m", signed_file.string(), "-x",
                        (dir / "package.minisig").string()})
                  .code,
              0);
    nlohmann::json manifest = {
        {"version", "0.4.0"},
        {"notes", "A newer launcher"},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", server.url("/TarnwickLauncher-0.4.0-linux-x86_64.tar.gz")},
            {"signature", test::read_file(dir / "package.minisig")}}}}}};
    server.serve("/launcher-version.json",
                 test::TestReply::text(manifest.dump(), 200, "application/json"));
    auto reply = test::TestReply::text(test::read_file(package), 200, "application/gzip");
    reply.piece_size = 128 * 1024;
    reply.piece_pause = 300ms;
    if (stall > 0ms) {
      reply.stall_after = reply.body.size() / 3;
      reply.stall_for = stall;
    }
    server.serve("/TarnwickLauncher-0.4.0-linux-x86_64.tar.gz", reply);
  }

  // With the start-up notification tokens a desktop gives a program it starts.
  void start_launcher() {
    start_program(program().string(), server.url(""), server.url("/api"),
                  {"TW_E2E_UPDATE_RECORD=" + record.string(), std::string(kStartupId),
                   std::string(kActivationToken)});
  }

  static constexpr std::string_view kStartupId = "DESKTOP_STARTUP_ID=e2e-self-update_TIME1234";
  static constexpr std::string_view kActivationToken = "XDG_ACTIVATION_TOKEN=e2e-self-update-token";

  // The process ends cleanly and the new program takes its place, once.
  void expect_one_restart() {
    auto code = launcher->wait_exit(60s);
    ASSERT_TRUE(code) << "the launcher did not restart";
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(test::read_file(record), "started 0.4.0\n");
  }

  test::HttpTestServer server;
  const fs::path record = dir / "update-record.txt";
};

TEST_F(SelfUpdate, DownloadsInstallsAndStartsTheNewLauncherOnce) {
  ASSERT_NO_FATAL_FAILURE(publish_update(true));
  ASSERT_NO_FATAL_FAILURE(start_launcher());
  expect_shows(regions::kActivity, {"Updating the launcher to 0.4.0", "MB/s"}, 30s);
  window->screenshot(artifacts / "01-updating.png");

  ASSERT_NO_FATAL_FAILURE(expect_one_restart());
  // The new program gets the environment the first one started with, not what that one set for
  // its own window (GDK_GL, WEBKIT_DISABLE_DMABUF_RENDERER) nor the start-up tokens its window
  // used up. The shell adds PWD.
  std::vector<std::string> given;
  std::istringstream lines(test::read_file(record.string() + ".env"));
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("PWD=")) given.push_back(line);
  std::vector<std::string> expected = environment;
  std::erase(expected, kStartupId);
  std::erase(expected, kActivationToken);
  ASSERT_EQ(expected.size() + 2, environment.size());
  std::sort(given.begin(), given.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(given, expected);
  EXPECT_EQ(test::read_file(folder() / "version"), "0.4.0\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(lib())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"tarnwick-launcher"});
  const std::string log = test::read_file(dir / "data/launcher.log");
  EXPECT_NE(log.find("launcher update 0.4.0 available (current 0.3.0)"), std::string::npos) << log;
  EXPECT_NE(log.find("launcher update 0.4.0 installed, relaunching"), std::string::npos) << log;
}

// The window loads the page again when the page's process ends during the download: the new page
// follows the update this launcher is installing instead of meeting its lock, and the launcher
// restarts into it once, with the package downloaded once.
TEST_F(SelfUpdate, APageLoadedAgainDuringTheDownloadFollowsItAndRestartsOnce) {
  ASSERT_NO_FATAL_FAILURE(publish_update(true, 20s));
  ASSERT_NO_FATAL_FAILURE(start_launcher());
  expect_shows(regions::kActivity, {"Updating the launcher to 0.4.0", "MB/s"}, 30s);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(end_page_process_and_reload());
  expect_shows(regions::kActivity, {"Updating the launcher to 0.4.0", "/ 3.0 MB"}, 30s);
  window->screenshot(artifacts / "01-page-loaded-again.png");

  ASSERT_NO_FATAL_FAILURE(expect_one_restart());
  std::size_t downloads = 0;
  for (const auto& r : server.requests())
    downloads += r.path == "/TarnwickLauncher-0.4.0-linux-x86_64.tar.gz";
  EXPECT_EQ(downloads, 1u);
  const std::string log = test::read_file(dir / "data/launcher.log");
  EXPECT_NE(log.find("the web process ended (crashed)"), std::string::npos) << log;
  EXPECT_NE(log.find("launcher update \"0.4.0\" is being installed; the page follows it"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("another launcher is updating"), std::string::npos) << log;
  EXPECT_NE(log.find("launcher update 0.4.0 installed, relaunching"), std::string::npos) << log;
}

TEST_F(SelfUpdate, ABadSignatureKeepsTheRunningLauncherAndTheGamePanelGoesOn) {
  ASSERT_NO_FATAL_FAILURE(publish_update(false));
  const std::string before = tree_text(dir / "prefix");
  ASSERT_NO_FATAL_FAILURE(start_launcher());
  expect_shows(regions::kActivity, {"Checking for game updates"}, 60s);
  window->screenshot(artifacts / "01-game-panel-goes-on.png");
  EXPECT_TRUE(launcher->running());
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(tree_text(dir / "prefix"), before);
  const std::string log = test::read_file(dir / "data/launcher.log");
  EXPECT_NE(log.find("launcher update failed: signature verification failed"), std::string::npos)
      << log;
}

// The new program is a whole launcher, but the same build under the version 0.4.0: it comes back
// in the same process as one window and owns the single-instance name and the data folder's lock
// again. It still reports 0.3.0, so the 0.4.0 still published is the update already installed,
// which the restart did not bring: it says so and does not download it again.
TEST_F(SelfUpdate, TheRestartedLauncherComesBackAsOneWindowAndDoesNotInstallTheSameAgain) {
  const fs::path root = dir / "package";
  copy_layout(root);
  std::ofstream(root / "version") << "0.4.0\n";
  const fs::path package = dir / "package.tar.gz";
  ASSERT_EQ(run_tool({"tar", "-czf", package.string(), "-C", root.string(), "TarnwickLauncher",
                      "libtarnwick_shell_window.so", "web-extension", "version"})
                .code,
            0);
  ASSERT_EQ(run_tool({"minisign", "-S", "-s", TW_E2E_SECRET_KEY, "-m", package.string()}).code, 0);
  nlohmann::json manifest = {{"version", "0.4.0"},
                             {"url", server.url("/package.tar.gz")},
                             {"signature", test::read_file(package.string() + ".minisig")}};
  std::atomic<int> checks{0};
  server.route("/launcher-version.json", [&](const test::TestRequest&) {
    ++checks;
    return test::TestReply::text(manifest.dump(), 200, "application/json");
  });
  server.serve("/package.tar.gz", test::TestReply::text(test::read_file(package), 200));

  ASSERT_NO_FATAL_FAILURE(start_launcher());
  auto log_has = [&](const std::string& text) {
    return test::read_file(dir / "data/launcher.log").find(text) != std::string::npos;
  };
  const std::string refusal =
      "launcher \"0.4.0\" is already installed in " + folder().string() +
      ", but the running launcher reports \"0.3.0\": not installing it again";
  const std::string check_failed = "launcher update check failed: " + refusal;
  auto until = std::chrono::steady_clock::now() + 90s;
  while (!log_has(check_failed) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(log_has(check_failed)) << "the new launcher did not refuse the same update";
  window = LauncherWindow::find(30s, dir / "ocr");
  ASSERT_TRUE(window) << "the new launcher's window did not appear";
  expect_shows(regions::kActivity, {"Checking for game updates"}, 30s);
  window->screenshot(artifacts / "01-new-launcher.png");
  EXPECT_TRUE(launcher->running());
  auto windows = run_tool({"xdotool", "search", "--onlyvisible", "--name", "^Tarnwick$"});
  EXPECT_EQ(std::count(windows.out.begin(), windows.out.end(), '\n'), 1) << windows.out;
  EXPECT_EQ(test::read_file(folder() / "version"), "0.4.0\n");
  const std::string log = test::read_file(dir / "data/launcher.log");
  std::size_t starts = 0;
  for (auto at = log.find("starting; data dir"); at != std::string::npos;
       at = log.find("starting; data dir", at + 1))
    ++starts;
  EXPECT_EQ(starts, 2u) << log;
  EXPECT_EQ(log.find("another launcher process is using the data folder"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("running without the single-instance service"), std::string::npos) << log;
  EXPECT_EQ(checks.load(), 2);
  std::size_t downloads = 0;
  for (const auto& r : server.requests()) downloads += r.path == "/package.tar.gz";
  EXPECT_EQ(downloads, 1u);
  EXPECT_NE(log.find(" WARN  tarnwick_launcher_lib::update: " + refusal + "\n"), std::string::npos)
      << log;
}

}  // namespace
}  // namespace tw::e2e
