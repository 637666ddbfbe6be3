/*
 * Checks how the launcher status is decided and written. decide_action maps plain facts to an
 * action and message with no I/O, and write_launcher_status fixes the JSON key order and names.
 * check_game_status runs end to end against a local HTTP test server and a temporary data folder.
 * The fixture fills AppState once per test; install and publish then put files on disk and a
 * manifest on the server, and CaptureLog collects the log lines the tests read.
 */
#include <gtest/gtest.h>

#include "manifest/capture_log.h"
#include "manifest/install_state.h"
#include "manifest/status.h"
#include "manifest/temp_dir.h"
#include "support/http_test_server.h"

namespace tw {
namespace {

using test::CaptureLog;
using test::TempDir;
using test::write_file;

TEST(StatusTable, ActionsAndMessages) {
  struct Case {
    StatusFacts facts;
    StatusAction action;
    std::string message;
  };
  // Positional facts: platform supported, installed version, available version, no-build error,
  // fetch error.
  auto facts = [](bool platform, std::optional<std::string> installed,
                  std::optional<std::string> available, std::optional<std::string> no_build,
                  std::optional<std::string> fetch) {
    return StatusFacts{platform, installed, available, no_build, fetch};
  };
  // An unsupported platform gives Unavailable even with both versions known. A fetch error or a
  // missing build gives Play when a version is installed and Retry otherwise. With a build
  // available, nothing installed gives Install. Update needs the available version to order above
  // the installed one, with build metadata as tie-break, so 1.5.0+1 to 1.5.0+2 updates but the
  // reverse plays.
  const std::vector<Case> cases = {
      {facts(false, "1.0.0", "1.0.0", {}, {}), StatusAction::Unavailable,
       "Tarnwick is not available on this platform."},
      {facts(true, "1.4.0", {}, {}, "network error: x"), StatusAction::Play,
       "Offline. You can still play version 1.4.0; matches run on this computer."},
      {facts(true, {}, {}, {}, "network error: x"), StatusAction::Retry,
       "Couldn't check for the game (network error: x). Check your internet connection and try "
       "again. Tarnwick must be downloaded once before it can be played offline."},
      {facts(true, "1.4.0", "1.5.0", "no game build is published for platform p", {}),
       StatusAction::Play,
       "No download for this platform right now. Version 1.4.0 is ready to play."},
      {facts(true, {}, "1.5.0", "no game build is published for platform p", {}),
       StatusAction::Retry, "No download available: no game build is published for platform p"},
      {facts(true, {}, "1.5.0", {}, {}), StatusAction::Install,
       "Version 1.5.0 is ready to install."},
      {facts(true, "1.4.0", "1.5.0", {}, {}), StatusAction::Update,
       "Update available: 1.4.0 \u2192 1.5.0."},
      {facts(true, "1.4.0", "1.4.0", {}, {}), StatusAction::Play, "Up to date. Ready to play."},
      {facts(true, "1.5.0", "1.4.0", {}, {}), StatusAction::Play, "Up to date. Ready to play."},
      {facts(true, "1.5.0-beta.1", "1.5.0", {}, {}), StatusAction::Update,
       "Update available: 1.5.0-beta.1 \u2192 1.5.0."},
      {facts(true, "1.5.0+1", "1.5.0+2", {}, {}), StatusAction::Update,
       "Update available: 1.5.0+1 \u2192 1.5.0+2."},
      {facts(true, "1.5.0+2", "1.5.0+1", {}, {}), StatusAction::Play, "Up to date. Ready to play."},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto got = decide_action(cases[i].facts);
    EXPECT_EQ(got.action, cases[i].action) << "case " << i;
    EXPECT_EQ(got.message, cases[i].message) << "case " << i;
  }
}

TEST(StatusJson, KeysInOrder) {
  LauncherStatus s;
  s.platform = "linux-x86_64";
  s.available_version = "1.0.0";
  s.download_bytes = 42;
  s.online = true;
  s.action = StatusAction::Install;
  s.message = "m";
  s.data_dir = "/d";
  // Every key is written, in this fixed order, with unset optionals as null; launcherVersion
  // appears even though s never sets it.
  EXPECT_EQ(to_compact_json(write_launcher_status(s)),
            R"({"launcherVersion":"0.3.0","platform":"linux-x86_64","installedVersion":null,)"
            R"("availableVersion":"1.0.0","downloadBytes":42,"online":true,"action":"install",)"
            R"("message":"m","dataDir":"/d","playerName":null})");
  // Each action has a lower-case JSON name and a capitalised log name.
  for (auto [a, json, name] : {std::tuple{StatusAction::Update, "update", "Update"},
                               {StatusAction::Play, "play", "Play"},
                               {StatusAction::Retry, "retry", "Retry"},
                               {StatusAction::Unavailable, "unavailable", "Unavailable"}}) {
    EXPECT_STREQ(action_json_name(a), json);
    EXPECT_STREQ(action_log_name(a), name);
  }
}

class Status : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared first so a test reads only the lines it caused.
    CaptureLog::get().clear();
    auto http = HttpClient::create(launcher_http_settings());
    ASSERT_TRUE(http.ok());
    st.http = *http;
    st.data_dir = dir.path();
    st.platform = "linux-x86_64";
    // check_game_status fetches the manifest from this path on the test server.
    st.manifest_url = server.url("/game-version.json");
  }
  void install(const std::string& version) {
    // Writes both the client file inside the version folder and a state.json that names that
    // version as current.
    write_file(join_version_dir(dir.path(), version) / "tarnwick_client", "x");
    write_file(dir.path() / "state.json", R"({"current_version":")" + version + R"("})");
  }
  void publish(const std::string& body) {
    server.serve("/game-version.json", test::TestReply::text(body));
  }
  static std::string manifest(const std::string& version, const std::string& platform) {
    // One platform entry with a well-formed asset and size 1234, so selection succeeds when the
    // platform matches.
    return R"({"schema_version":1,"version":")" + version + R"(","platforms":{")" + platform +
           R"(":{"url":"https://x/b.tar.gz","sha256":")" + std::string(64, 'a') +
           R"(","size_bytes":1234,"minisig":"s"}}})";
  }
  TempDir dir;
  test::HttpTestServer server;
  AppState st;
};

TEST_F(Status, UpToDateStillGivesTheDownloadSize) {
  install("1.4.0");
  write_file(dir.path() / "settings.json", R"({"player_name":"Ada"})");
  publish(manifest("1.4.0", "linux-x86_64"));
  LauncherStatus s = check_game_status(st);
  EXPECT_EQ(s.action, StatusAction::Play);
  EXPECT_EQ(s.message, "Up to date. Ready to play.");
  EXPECT_EQ(s.download_bytes, 1234u);
  EXPECT_TRUE(s.online);
  EXPECT_EQ(s.installed_version, "1.4.0");
  EXPECT_EQ(s.available_version, "1.4.0");
  EXPECT_EQ(s.player_name, "Ada");
  EXPECT_EQ(s.data_dir, dir.path().string());
  auto lines = CaptureLog::get().messages(log::Level::Info, log::kLib);
  ASSERT_FALSE(lines.empty());
  // Log text shows optionals as Some("...") or None.
  EXPECT_EQ(lines.back(),
            "status: installed=Some(\"1.4.0\") available=Some(\"1.4.0\") action=Play");
}

TEST_F(Status, OfflineWithAndWithoutAGame) {
  // A 503 with nothing installed gives Retry, with the HTTP status in the message. After install,
  // the same failure gives offline Play with no available version or size.
  server.serve("/game-version.json", test::TestReply::error(503));
  LauncherStatus none = check_game_status(st);
  EXPECT_EQ(none.action, StatusAction::Retry);
  EXPECT_NE(none.message.find("(server answered HTTP 503)"), std::string::npos);
  EXPECT_FALSE(none.online);
  install("1.4.0");
  LauncherStatus offline = check_game_status(st);
  EXPECT_EQ(offline.action, StatusAction::Play);
  EXPECT_FALSE(offline.online);
  EXPECT_FALSE(offline.available_version);
  EXPECT_FALSE(offline.download_bytes);
  EXPECT_EQ(CaptureLog::get().messages(log::Level::Info, log::kLib).back(),
            "status: installed=Some(\"1.4.0\") available=None action=Play");
}

TEST_F(Status, NoBuildForThisPlatform) {
  // A manifest without this platform still counts as online and reports its version, but it gives
  // Retry and no download size.
  publish(manifest("1.4.0", "windows-x86_64"));
  LauncherStatus s = check_game_status(st);
  EXPECT_EQ(s.action, StatusAction::Retry);
  EXPECT_EQ(s.message,
            "No download available: no game build is published for platform linux-x86_64");
  EXPECT_TRUE(s.online);
  EXPECT_EQ(s.available_version, "1.4.0");
  EXPECT_FALSE(s.download_bytes);
}

TEST_F(Status, UnsupportedPlatformFetchesNothing) {
  install("1.4.0");
  // An unset platform and an unsafe one both give unavailable, a null installed version despite
  // the install, and no request to the server at all. dataDir is built with Json dump so the path
  // gets JSON escaping.
  for (std::optional<std::string> platform :
       {std::optional<std::string>{}, std::optional<std::string>{"../evil"}}) {
    st.platform = platform;
    LauncherStatus s = check_game_status(st);
    EXPECT_EQ(to_compact_json(write_launcher_status(s)),
              R"({"launcherVersion":"0.3.0","platform":null,"installedVersion":null,)"
              R"("availableVersion":null,"downloadBytes":null,"online":false,)"
              R"("action":"unavailable","message":"Tarnwick is not available on this platform.",)"
              R"("dataDir":)" +
                  Json(dir.path().string()).dump() + R"(,"playerName":null})");
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Status, InstallerBuildsFromItsManifest) {
  install("1.4.0");
  GameManifest m{1,  "1.5.0",
                 {}, {},
                 {}, {{"linux-x86_64", {"https://x/a.zip", std::string(64, 'b'), 7, "s"}}}};
  // StatusOutcome holds a reference to a manifest already in memory, so the status is built
  // without a fetch; the size 7 comes from that manifest's asset.
  LauncherStatus s = build_launcher_status(st, StatusOutcome{std::cref(m)});
  EXPECT_EQ(s.action, StatusAction::Update);
  EXPECT_EQ(s.message, "Update available: 1.4.0 \u2192 1.5.0.");
  EXPECT_EQ(s.download_bytes, 7u);
}

}  // namespace
}  // namespace tw
