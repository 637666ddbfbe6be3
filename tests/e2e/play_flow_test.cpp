// The launcher window end to end: a player installs the game from the page, names the player,
// and plays; the launcher talks only to a local download server and exits after the start.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "e2e/game_build.h"
#include "e2e/launcher_test.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace tw::e2e {
namespace {

namespace fs = std::filesystem;
namespace regions = page_regions;
using namespace std::chrono_literals;

constexpr std::size_t kBulkBytes = 12 * 1024 * 1024;

std::optional<nlohmann::json> read_json(const fs::path& file) {
  auto text = test::read_file(file);
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

class PlayFromThePage : public LauncherTest {
 protected:
  // The manifest and the archive, sent in pieces of 256 KiB with this pause after each; a cut-off
  // archive stops after a quarter of its bytes; a stall stops the transfer this long after an
  // eighth.
  void publish(const GameBuild& build, std::chrono::milliseconds piece_pause, bool cut_off = false,
               std::chrono::milliseconds stall = 0ms) {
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
    if (stall > 0ms) {
      archive.stall_after = build.archive.size() / 8;
      archive.stall_for = stall;
    }
    server.serve("/builds/tarnwick-1.4.0-linux-x86_64.tar.gz", archive);
  }

  void start_launcher() {
    // The fixture client writes what it was started with here.
    LauncherTest::start_launcher(server.url(""), server.url("/api"),
                                 {"TW_FIXTURE_RECORD=" + record.string()});
  }

  // Starts the install and ends the page's process while the download stands still: the page
  // loaded again shows the same install going on, never Install or Retry.
  void end_the_page_during_the_install(const GameBuild& build, bool cut_off) {
    publish(build, 10ms, cut_off, 20s);
    ASSERT_NO_FATAL_FAILURE(start_launcher());
    expect_shows(regions::kPrimary, {"Install"}, 30s);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(window->press("Return"));
    expect_shows(regions::kActivity, {"Downloading", "MB/s"}, 15s);
    window->screenshot(artifacts / "01-downloading.png");
    ASSERT_FALSE(HasFailure());

    ASSERT_TRUE(end_page_process_and_reload());
    expect_shows(regions::kPrimary, {"Installing"}, 20s);
    expect_shows(regions::kActivity, {"Downloading", "MB/s"}, 5s);
    window->screenshot(artifacts / "02-page-loaded-again.png");
    EXPECT_NE(test::read_file(dir / "data/launcher.log").find("the web process ended (crashed)"),
              std::string::npos);
  }

  std::size_t archive_downloads() const {
    std::size_t n = 0;
    for (const auto& request : server.requests())
      n += request.path == "/builds/tarnwick-1.4.0-linux-x86_64.tar.gz";
    return n;
  }

  test::HttpTestServer server;
  const fs::path record = dir / "client-record.txt";
};

// The window loads the page again when the page's process ends; the install goes on, and the new
// page follows it to its end as the old one would have: no click, one download.
TEST_F(PlayFromThePage, APageLoadedAgainDuringTheInstallShowsItsEnd) {
  auto build = make_game_build(dir / "build", TW_FIXTURE_CLIENT, TW_E2E_SECRET_KEY, kBulkBytes);
  ASSERT_NO_FATAL_FAILURE(end_the_page_during_the_install(build, /*cut_off=*/false));
  expect_shows(regions::kActivity, {"Tarnwick 1.4.0 is installed. Ready to play."}, 60s);
  expect_shows(regions::kPrimary, {"Play"}, 5s);
  expect_shows(regions::kVersions, {"Installed 1.4.0 Available 1.4.0"}, 5s);
  window->screenshot(artifacts / "03-installed.png");
  EXPECT_EQ(archive_downloads(), 1u);
}

TEST_F(PlayFromThePage, APageLoadedAgainDuringAFailingInstallShowsTheFailure) {
  auto build = make_game_build(dir / "build", TW_FIXTURE_CLIENT, TW_E2E_SECRET_KEY, kBulkBytes);
  ASSERT_NO_FATAL_FAILURE(end_the_page_during_the_install(build, /*cut_off=*/true));
  expect_shows(regions::kPanels,
               {"Installed Not installed", "Installation failed: download failed", "Retry"}, 60s);
  window->screenshot(artifacts / "03-install-failed.png");
  EXPECT_EQ(archive_downloads(), 1u);
}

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
  // The page is painted in software and shown as an image: the window process loads no GL
  // driver.
  const std::string maps =
      test::read_file(fs::path("/proc") / std::to_string(launcher->pid()) / "maps");
  for (const char* driver : {"/dri/", "libLLVM", "libGLX_mesa", "libEGL_mesa"}) {
    EXPECT_EQ(maps.find(driver), std::string::npos) << driver;
  }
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
  // Both processes have given back their idle memory by now; the page goes on working below.
  auto released = poll([&] { return test::read_file(dir / "data/launcher.log"); },
                       [](const std::string& log) {
                         return log.find("released idle memory: ") != std::string::npos;
                       },
                       10s);
  EXPECT_NE(released.find("MiB in the page's process"), std::string::npos) << released;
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
                  [](const auto& s) { return s && s->value("language", "") == "fr"; }, 10s);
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
  // GTK's GL was turned off for the launcher's window only.
  EXPECT_EQ(started.find("\nenv:GDK_GL="), std::string::npos) << started;
  EXPECT_NE(started.find("\nenv:TW_FIXTURE_RECORD="), std::string::npos) << started;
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

// The demo's servers (scripts/demo) with the real window, so the demo keeps working: the player
// signs in through the browser and the stand-in account site and out again (the site tells the
// sign-in page's address on its output), the sample build installs and its client starts with
// the player's name.
TEST_F(PlayFromThePage, TheDemoSignsInAndOutInstallsAndPlays) {
  RunningProgram site(
      TW_DEMO_SITE, {"--work", (dir / "site").string(), "--piece-pause-ms", "0"},
      {std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
      (dir / "site-output.txt").string());
  ASSERT_TRUE(site.started());
  auto output =
      poll([&] { return test::read_file(dir / "site-output.txt"); },
           [](const std::string& s) { return s.find("\nready\n") != std::string::npos; }, 60s);
  std::map<std::string, std::string> bases;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (auto eq = line.find('='); eq != std::string::npos)
      bases[line.substr(0, eq)] = line.substr(eq + 1);
  ASSERT_TRUE(bases.count("manifest_base") && bases.count("api_base")) << output;
  // The player's browser: a stand-in that follows the account site's Continue link.
  test::write_file(dir / "home/data/applications/tw-test-browser.desktop",
                   fmt::format("[Desktop Entry]\nType=Application\nName=Test browser\n"
                               "Exec={}/tests/demo/test_browser.sh %u\n"
                               "MimeType=x-scheme-handler/http;\nNoDisplay=true\n",
                               TW_SOURCE_DIR));
  test::write_file(dir / "home/config/mimeapps.list",
                   "[Default Applications]\nx-scheme-handler/http=tw-test-browser.desktop\n");
  const fs::path session = dir / "session.json";
  const fs::path browser_page = dir / "browser-page.html";
  ASSERT_NO_FATAL_FAILURE(
      LauncherTest::start_launcher(bases["manifest_base"], bases["api_base"],
                                   {"TW_LAUNCHER_SESSION_FILE=" + session.string(),
                                    "TW_TEST_BROWSER_PAGE=" + browser_page.string()}));

  expect_shows(regions::kAccount, {"Not signed in", "Sign in", "Create account"}, 30s);
  expect_shows(regions::kPrimary, {"Install"}, 5s);
  expect_shows(regions::kVersions, {"Installed Not installed Available 1.4.0"}, 5s);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(window->click(regions::kSignInX, regions::kAccountButtonY));
  expect_shows(regions::kAccount,
               {"Full game", "Copy link", "Sign out", "Signed in as Demo Player"}, 30s);
  EXPECT_NE(test::read_file(browser_page).find("You are signed in to the Tarnwick launcher"),
            std::string::npos);
  // What scripts/demo passes to the terminal, for a player without a desktop browser.
  const std::string told =
      "\nSign-in page: open this address in a browser to continue: " + bases["sign_in_page"] + "\n";
  EXPECT_NE(poll([&] { return test::read_file(dir / "site-output.txt"); },
                 [&](const std::string& s) { return s.find(told) != std::string::npos; }, 5s)
                .find(told),
            std::string::npos);
  EXPECT_TRUE(fs::exists(session));
  window->screenshot(artifacts / "01-signed-in.png");
  ASSERT_FALSE(HasFailure());

  ASSERT_TRUE(window->click(regions::kSignOutX, regions::kAccountButtonY));
  expect_shows(regions::kAccount, {"Not signed in", "Signed out."}, 15s);
  EXPECT_FALSE(fs::exists(session));
  window->screenshot(artifacts / "02-signed-out.png");
  ASSERT_FALSE(HasFailure());

  ASSERT_TRUE(window->click(regions::kPrimaryX, regions::kPrimaryY));
  expect_shows(regions::kActivity, {"Tarnwick 1.4.0 is installed. Ready to play."}, 60s);
  window->screenshot(artifacts / "03-installed.png");
  ASSERT_FALSE(HasFailure());

  ASSERT_TRUE(window->type("Demo Player"));
  ASSERT_TRUE(window->press("Tab"));
  auto settings =
      poll([&] { return read_json(dir / "data/settings.json"); },
           [](const auto& s) { return s && (*s)["player_name"] == "Demo Player"; }, 10s);
  ASSERT_TRUE(settings) << "settings.json was not written";
  ASSERT_TRUE(window->click(regions::kPrimaryX, regions::kPrimaryY));
  auto code = launcher->wait_exit(20s);
  ASSERT_TRUE(code) << "the launcher did not exit after Play";
  EXPECT_EQ(*code, 0);

  // The sample client writes what it was started with to game.log.
  const fs::path version_dir = fs::canonical(dir / "data/game/1.4.0");
  auto shown =
      poll([&] { return test::read_file(dir / "data/game.log"); },
           [](const std::string& s) { return s.find("--name") != std::string::npos; }, 10s);
  EXPECT_EQ(shown, fmt::format("Tarnwick sample client 1.4.0, started in {} with:\n"
                               "  --server\n  127.0.0.1:7777\n  --name\n  Demo Player\n",
                               version_dir.string()));
}

}  // namespace
}  // namespace tw::e2e
