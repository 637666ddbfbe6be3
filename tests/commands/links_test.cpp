/*
 * Feeds deep links to handle_link and on_deep_link_urls with a FakeApp holding an AppState in a
 * temporary directory. Each test then checks what was logged, whether the main window was focused,
 * which events were emitted and whether the launcher asked to exit.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "commands/fake_app.h"
#include "launch/links.h"
#include "manifest/capture_log.h"
#include "manifest/install_state.h"
#include "manifest/temp_dir.h"
#include "state/app_state.h"

namespace tw {
namespace {

using test::CaptureLog;
using test::FakeApp;
using test::TempDir;
using test::write_file;

class Links : public ::testing::Test {
 protected:
  void SetUp() override {
    CaptureLog::get().clear();
    st.data_dir = dir.path();
    st.platform = "linux-x86_64";
    app.manage(&st);
  }
  // Focus is judged by any set_focus call on the fake main window, whatever else was called.
  bool focused() {
    auto calls = app.main_window->calls();
    return std::find(calls.begin(), calls.end(), "set_focus") != calls.end();
  }
  TempDir dir;
  AppState st;
  FakeApp app;
};

TEST_F(Links, AccountLinkFocusesTheWindow) {
  // Scheme and host match regardless of case, and a trailing slash is accepted.
  handle_link(app, "TARNWICK://Account/");
  EXPECT_TRUE(focused());
  EXPECT_EQ(CaptureLog::get().messages(log::Level::Info, log::kLib),
            std::vector<std::string>{"link Account"});
}

TEST_F(Links, UnknownLinkLoggedAsReceived) {
  // Surrounding spaces make the link unknown, and the warning repeats it as received, spaces
  // included.
  handle_link(app, " tarnwick://accounts ");
  EXPECT_FALSE(focused());
  EXPECT_EQ(CaptureLog::get().messages(log::Level::Warn, log::kLib),
            std::vector<std::string>{"ignoring link  tarnwick://accounts "});
}

TEST_F(Links, FailedReplayStoresAndSendsTheNotice) {
  // An older notice is replaced, and the installing flag makes the replay refuse.
  st.pending_notice.set(new_notice(NoticeTone::Info, "older"));
  st.installing = true;
  handle_link(app, "tarnwick://replay/abc");
  Notice expected = new_notice(
      NoticeTone::Error, "Couldn't open the replay: Please wait for the installation to finish.");
  EXPECT_EQ(st.pending_notice.get(), expected);
  ASSERT_EQ(app.emitted.size(), 1u);
  EXPECT_EQ(app.emitted[0].label, "main");
  EXPECT_EQ(app.emitted[0].event, "notice");
  EXPECT_EQ(app.emitted[0].payload, write_notice(expected));
  EXPECT_TRUE(focused());
  EXPECT_TRUE(app.exit_codes.empty());
}

TEST_F(Links, ReplayStartsTheGameAndExits) {
  auto vdir = join_version_dir(dir.path(), "1.0.0");
  std::filesystem::create_directories(vdir);
  std::filesystem::copy_file(TW_FIXTURE_CLIENT, vdir / "tarnwick_client");
  write_file(dir.path() / "state.json", R"({"current_version":"1.0.0"})");
  ::setenv("TW_FIXTURE_RECORD", (dir.path() / "record.txt").c_str(), 1);
  // The first path segment after replay is kept with its case, while the trailing slash and the
  // query are dropped. Scheme and host come out in lowercase.
  on_deep_link_urls(app, Json::array({"TarnWick://REPLAY/Xy_1/?q"}));
  EXPECT_EQ(app.exit_codes, std::vector<int>{0});
  auto info = CaptureLog::get().messages(log::Level::Info, log::kLib);
  ASSERT_EQ(info.size(), 3u);
  EXPECT_EQ(info[0], "link Replay(\"Xy_1\")");
  EXPECT_NE(info[1].find("replay Some(\"tarnwick://replay/Xy_1\")"), std::string::npos) << info[1];
  EXPECT_EQ(info[2], "exiting launcher after starting the replay");
  ::wait(nullptr);
}

TEST_F(Links, EventWithAnInvalidElementHandlesNothing) {
  // One bad element, a non-array or unterminated text discards the whole event, and nothing is
  // logged.
  on_deep_link_urls(app, Json::array({"tarnwick://account", "not a url"}));
  on_deep_link_urls(app, Json::array({"tarnwick://account", 5}));
  on_deep_link_urls(app, Json::object());
  on_deep_link_urls(app, Json("[\"tarnwick://account\""));
  EXPECT_FALSE(focused());
  EXPECT_TRUE(CaptureLog::get().records().empty());
  // A string holding a JSON array is parsed and handled like the array itself.
  on_deep_link_urls(app, Json("[\"tarnwick://account\"]"));  // the payload as JSON text
  EXPECT_TRUE(focused());
}

}  // namespace
}  // namespace tw
