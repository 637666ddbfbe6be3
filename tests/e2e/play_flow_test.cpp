// The launcher window end to end: a player installs the game from the page, names the player,
// and plays; the launcher talks only to a local download server and exits after the start.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "e2e/game_build.h"
#include "e2e/launcher_env.h"
#include "e2e/launcher_window.h"
#include "e2e/process.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace tw::e2e {
namespace {

namespace fs = std::filesystem;
namespace regions = page_regions;
using namespace std::chrono_literals;

constexpr std::size_t kBulkBytes = 12 * 1024 * 1024;

// Waits until read() gives a value that satisfies done, or the time is up.
template <class Read, class Done>
auto poll(Read read, Done done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  auto value = read();
  while (!done(value) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(100ms);
    value = read();
  }
  return value;
}

std::optional<nlohmann::json> read_json(const fs::path& file) {
  auto text = test::read_file(file);
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

class PlayFromThePage : public ::testing::Test {
 protected:
  void SetUp() override { prepare_private_folders(dir.path(), artifacts); }

  void TearDown() override {
    if (HasFailure() && window) window->screenshot(artifacts / "failure.png");
    launcher.reset();
    std::error_code ec;
    fs::copy_file(dir / "data/launcher.log", artifacts / "launcher.log",
                  fs::copy_options::overwrite_existing, ec);
    fs::copy_file(dir / "launcher-output.txt", artifacts / "launcher-output.txt",
                  fs::copy_options::overwrite_existing, ec);
  }

  // The manifest and the archive, sent in pieces of 256 KiB with this pause after each; a cut-off
  // archive stops after a quarter of its bytes.
  void publish(const GameBuild& build, std::chrono::milliseconds piece_pause,
               bool cut_off = false) {
    nlohmann::json manifest = {
        {"schema_version", 1},
        {"version", "1.4.0"},
        {"server", " 127.0.0.1:7777 "},
        {"platforms",
         {{"linux-x86_64",
           {{"url", server.url("/builds/tarnwick-1.4.0-linux-x86_64.tar.gz")},
            {"sha256", build.sha256},
            {"size_bytes", build.archive.size()},
            {"minisig", build.minisig}}}}}};
    server.serve("/game-version.json",
                 test::TestReply::text(manifest.dump(), 200, "application/json"));
    auto archive = test::TestReply::text(build.archive, 200, "application/gzip");
    archive.piece_size = 256 * 1024;
    archive.piece_pause = piece_pause;
    if (cut_off) archive.truncate_after = build.archive.size() / 4;
    server.serve("/builds/tarnwick-1.4.0-linux-x86_64.tar.gz", archive);
  }

  void start_launcher() {
    std::vector<std::string> env = private_launcher_env(dir.path(), server.url(""));
    env.push_back("TW_LAUNCHER_PLATFORM=linux-x86_64");
    // The fixture client writes what it was started with here.
    env.push_back("TW_FIXTURE_RECORD=" + record.string());
    launcher.emplace(TW_E2E_LAUNCHER, std::vector<std::string>{}, env,
                     (dir / "launcher-output.txt").string());
    ASSERT_TRUE(launcher->started());
    window = LauncherWindow::find(30s, dir / "ocr");
    ASSERT_TRUE(window) << "no 960x600 window titled Tarnwick appeared";
  }

  // Every part appears in the region within the time.
  void expect_shows(Region region, const std::vector<std::string>& parts,
                    std::chrono::milliseconds limit) {
    std::string seen;
    EXPECT_TRUE(window->wait_for(region, parts, limit, &seen))
        << "expected \"" << fmt::format("{}", fmt::join(parts, "\", \""))
        << "\", the window shows:\n"
        << seen;
  }

  test::TempDir dir;
  test::HttpTestServer server;
  // One folder per test: test-artifacts/e2e/<test name>.
  const fs::path artifacts = fs::path(TW_BINARY_DIR) / "test-artifacts" / "e2e" /
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const fs::path record = dir / "client-record.txt";
  std::optional<RunningProgram> launcher;
  std::optional<LauncherWindow> window;
};

TEST_F(PlayFromThePage, InstallsNamesThePlayerAndPlays) {
  auto build = make_game_build(dir / "build", TW_FIXTURE_CLIENT, TW_E2E_SECRET_KEY, kBulkBytes);
  publish(build, 150ms);  // a download of some seconds, long enough to be seen
  const std::string size = fmt::format("{:.1f}", static_cast<double>(build.archive.size()) / 1e6);
  ASSERT_NO_FATAL_FAILURE(start_launcher());

  // The status of a fresh data folder; the install button has the focus.
  expect_shows(regions::kActivity,
               {fmt::format("Version 1.4.0 is ready to install. {} MB download.", size)}, 30s);
  expect_shows(regions::kPrimary, {"Install"}, 5s);
  expect_shows(regions::kVersions, {"Installed Not installed Available 1.4.0"}, 5s);
  window->screenshot(artifacts / "01-ready-to-install.png");
  ASSERT_FALSE(HasFailure());

  ASSERT_TRUE(window->press("Return"));
  expect_shows(regions::kPrimary, {"Installing"}, 5s);
  expect_shows(regions::kActivity, {"Downloading", fmt::format("/ {} MB", size), "MB/s"}, 15s);
  window->screenshot(artifacts / "02-downloading.png");

  expect_shows(regions::kActivity, {"Tarnwick 1.4.0 is installed. Ready to play."}, 60s);
  window->screenshot(artifacts / "03-installed.png");
  expect_shows(regions::kPrimary, {"Play"}, 5s);
  expect_shows(regions::kVersions, {"Installed 1.4.0 Available 1.4.0"}, 5s);
  expect_shows(regions::kNameHint, {"Enter a player name to play."}, 5s);
  auto state = read_json(dir / "data/state.json");
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["current_version"], "1.4.0");
  EXPECT_TRUE(fs::is_regular_file(dir / "data/game/1.4.0/tarnwick_client"));
  ASSERT_FALSE(HasFailure());

  // The blank name field has the focus: the player types a name and leaves the field.
  ASSERT_TRUE(window->type("Ada Byron"));
  ASSERT_TRUE(window->press("Tab"));
  auto settings = poll([&] { return read_json(dir / "data/settings.json"); },
                       [](const auto& s) { return s && (*s)["player_name"] == "Ada Byron"; }, 10s);
  ASSERT_TRUE(settings) << "settings.json was not written";
  EXPECT_EQ(*settings, nlohmann::json({{"player_name", "Ada Byron"}}));
  expect_shows(regions::kNameHint, {"Shown to other players. Up to 18 characters."}, 5s);
  window->screenshot(artifacts / "04-name-saved.png");

  // Tab led to the language choice, which now lists the installed build's languages: Automatic,
  // English, Français. Two steps down choose Français.
  ASSERT_TRUE(window->press("Down"));
  ASSERT_TRUE(window->press("Down"));
  settings = poll([&] { return read_json(dir / "data/settings.json"); },
                  [](const auto& s) { return s && s->contains("language"); }, 10s);
  ASSERT_TRUE(settings);
  EXPECT_EQ(*settings, nlohmann::json({{"player_name", "Ada Byron"}, {"language", "fr"}}));
  expect_shows(regions::kLanguage, {"Fran"}, 5s);
  window->screenshot(artifacts / "05-language-chosen.png");

  ASSERT_TRUE(window->click(regions::kPrimaryX, regions::kPrimaryY));
  auto code = launcher->wait_exit(20s);
  ASSERT_TRUE(code) << "the launcher did not exit after Play";
  EXPECT_EQ(*code, 0);

  auto started = poll([&] { return test::read_file(record); },
                      [](const std::string& s) { return !s.empty(); }, 10s);
  const fs::path version_dir = dir / "data/game/1.4.0";
  EXPECT_EQ(started.substr(0, started.find("\nstdin:") + 1),
            fmt::format("cwd:{}\narg:--server\narg:127.0.0.1:7777\narg:--name\narg:Ada Byron\n"
                        "arg:--lang\narg:fr\n",
                        fs::canonical(version_dir).string()));
  auto log = test::read_file(dir / "data/launcher.log");
  EXPECT_NE(log.find("launched game 1.4.0 (pid "), std::string::npos) << log;
  EXPECT_NE(log.find("player Some(\"Ada Byron\")"), std::string::npos) << log;
}

TEST_F(PlayFromThePage, RetryAfterACutOffDownloadInstallsAgain) {
  auto build = make_game_build(dir / "build", TW_FIXTURE_CLIENT, TW_E2E_SECRET_KEY, kBulkBytes);
  publish(build, 10ms, /*cut_off=*/true);
  ASSERT_NO_FATAL_FAILURE(start_launcher());
  expect_shows(regions::kPrimary, {"Install"}, 30s);
  ASSERT_FALSE(HasFailure());

  ASSERT_TRUE(window->press("Return"));
  expect_shows(regions::kPanels,
               {"Installed Not installed", "Installation failed: download failed", "Retry"}, 60s);
  window->screenshot(artifacts / "01-install-failed.png");
  EXPECT_FALSE(fs::exists(dir / "data/state.json"));
  ASSERT_FALSE(HasFailure());

  // The server has the whole build again; Retry (it has the focus) repeats the install, not the
  // status check.
  publish(build, 10ms);
  ASSERT_TRUE(window->press("Return"));
  expect_shows(regions::kActivity, {"Tarnwick 1.4.0 is installed. Ready to play."}, 60s);
  window->screenshot(artifacts / "02-installed.png");
  auto state = read_json(dir / "data/state.json");
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["current_version"], "1.4.0");
  std::size_t manifest_fetches = 0;
  for (const auto& request : server.requests())
    manifest_fetches += request.path == "/game-version.json";
  EXPECT_EQ(manifest_fetches, 1u) << "Retry ran a status check instead of the install";
}

}  // namespace
}  // namespace tw::e2e
