/*
 * Drives launcher commands through dispatch_command against a FakeApp holding an AppState rooted
 * in a temporary directory. Each test checks the answers, the contents of settings.json and the
 * log records. The fixture's run helper tells unhandled names (no answer at all) from handled
 * ones, and it waits for commands that answer from another thread. ok and error assert the outcome
 * and return a harmless default on failure, so a test keeps going. CaptureLog is one shared
 * instance, so SetUp clears it.
 */
#include "app/commands.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "commands/fake_app.h"
#include "config/deployment.h"
#include "manifest/capture_log.h"
#include "manifest/install_state.h"
#include "manifest/temp_dir.h"
#include "state/app_state.h"

namespace tw {
namespace {

using test::CaptureLog;
using test::FakeApp;
using test::read_file;
using test::RecordingResponder;
using test::TempDir;
using test::write_file;

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    CaptureLog::get().clear();
    st.data_dir = dir.path();
    st.platform = "linux-x86_64";
    st.runtime = std::make_shared<Runtime>(2, 1);
    // Registers the state under its type so the commands can look it up; test 138 replaces app to
    // see the refusal when it is absent.
    app->manage(&st);
  }
  // Runs a command and gives its answer (waiting for a spawned one); none when unhandled.
  std::optional<RecordingResponder::Answer> run(const std::string& name,
                                                Json args = Json::object()) {
    auto responder = std::make_shared<RecordingResponder>();
    bool handled = dispatch_command(shell::CommandRequest(name, std::move(args), responder, app));
    // An unhandled name must leave the responder untouched, so the shell can answer it instead.
    if (!handled) {
      EXPECT_FALSE(responder->answer()) << name;
      return std::nullopt;
    }
    // Covers commands that answer on another thread; wait gives up after ten seconds.
    auto answer = responder->wait();
    EXPECT_TRUE(answer) << name;
    return answer;
  }
  Json ok(const std::string& name, Json args = Json::object()) {
    auto a = run(name, std::move(args));
    EXPECT_TRUE(a && a->ok) << name << ": " << (a ? a->error : "unhandled");
    return a ? a->value : Json();
  }
  std::string error(const std::string& name, Json args = Json::object()) {
    auto a = run(name, std::move(args));
    EXPECT_TRUE(a && !a->ok) << name;
    return a ? a->error : "";
  }
  std::string settings_text() { return read_file(dir.path() / "settings.json"); }

  TempDir dir;
  AppState st;
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
};

TEST_F(Commands, WithoutTheLauncherStateEveryCommandIsRefusedNotAborted) {
  // A fresh FakeApp with no manage call, so every state lookup fails.
  app = std::make_shared<FakeApp>();  // nothing managed
  for (const char* name : {"get_status", "get_languages", "install_game", "account_status"})
    EXPECT_EQ(error(name), "state not managed: tw::AppState") << name;
}

TEST_F(Commands, UnknownNamesAreLeftToTheShell) {
  // Matching is exact: case, a trailing space, a prefix and the empty name all fall through.
  for (const char* name :
       {"get_Status", "GET_STATUS", "", "account_sign_In", "get_statu", "get_status ", "play"})
    EXPECT_FALSE(run(name)) << name;
}

TEST_F(Commands, LogMessage) {
  std::string long_text;
  for (int i = 0; i < 2500; ++i) long_text += "\u00e9";
  // The uppercase "ERROR" is not matched as a level and lands among the Info messages. The text is
  // 2500 two-byte é, 5000 bytes, cut to 2000 scalars, which is 4000 bytes.
  EXPECT_TRUE(ok("log_message", {{"level", "ERROR"}, {"message", long_text}}).is_null());
  ok("log_message", {{"level", "error"}, {"message", "bad"}});
  ok("log_message", {{"level", "warn"}, {"message", "hm"}});
  auto info = CaptureLog::get().messages(log::Level::Info, log::kUi);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].size(), 4000u);  // 2000 two-byte scalars
  EXPECT_EQ(CaptureLog::get().messages(log::Level::Error, log::kUi),
            std::vector<std::string>{"bad"});
  EXPECT_EQ(CaptureLog::get().messages(log::Level::Warn, log::kUi), std::vector<std::string>{"hm"});
  EXPECT_FALSE(error("log_message", {{"level", "info"}}).empty());  // shell's missing-key error
}

TEST_F(Commands, SetPlayerName) {
  // Surrounding spaces and the bell control character are dropped before saving. The file is
  // written with two-space indentation and a final newline.
  EXPECT_EQ(ok("set_player_name", {{"name", "  Ada\u0007 "}}), "Ada");
  EXPECT_EQ(settings_text(), "{\n  \"player_name\": \"Ada\"\n}\n");
  EXPECT_EQ(CaptureLog::get().messages(log::Level::Info, log::kLib),
            std::vector<std::string>{"player name set to \"Ada\""});

  CaptureLog::get().clear();
  std::filesystem::remove(dir.path() / "settings.json");
  write_file(dir.path() / "settings.json", "{\"player_name\":\"Ada\"}");
  // The stored name already equals the new one, so the file keeps its compact form and nothing is
  // logged.
  EXPECT_EQ(ok("set_player_name", {{"name", "Ada"}}), "Ada");
  EXPECT_EQ(settings_text(), "{\"player_name\":\"Ada\"}");  // unchanged, not rewritten
  EXPECT_TRUE(CaptureLog::get().records().empty());

  std::string emoji18, emoji19;
  // Each emoji is one scalar but four bytes, so the limit counts scalars: 18 pass (72 bytes) and
  // 19 fail.
  for (int i = 0; i < 18; ++i) emoji18 += "\U0001F600";
  emoji19 = emoji18 + "\U0001F600";
  EXPECT_EQ(ok("set_player_name", {{"name", emoji18}}), emoji18);
  EXPECT_EQ(error("set_player_name", {{"name", emoji19}}),
            "Player names can be at most 18 characters.");
  // Only whitespace and control characters leave nothing, which counts as no name at all.
  EXPECT_EQ(error("set_player_name", {{"name", "\t\n \u0001 "}}), "Please enter a player name.");

  // Unparseable settings are replaced rather than refused.
  write_file(dir.path() / "settings.json", "not json");
  EXPECT_EQ(ok("set_player_name", {{"name", "Bo"}}), "Bo");
  EXPECT_EQ(settings_text(), "{\n  \"player_name\": \"Bo\"\n}\n");
}

TEST_F(Commands, SetPlayerNameWriteFailure) {
  // A directory in the way of the temporary file makes the save fail.
  std::filesystem::create_directory(dir.path() / "settings.json.tmp");
  std::string e = error("set_player_name", {{"name", "Ada"}});
  EXPECT_TRUE(e.starts_with("Could not save the player name: ")) << e;
  auto errors = CaptureLog::get().messages(log::Level::Error, log::kLib);
  ASSERT_EQ(errors.size(), 1u);
  // The reported error is the logged failure text with its log prefix swapped for the user-facing
  // one.
  EXPECT_EQ("Could not save the player name: " +
                errors[0].substr(strlen("saving settings.json failed: ")),
            e);
}

TEST_F(Commands, SetLanguage) {
  // No game installed: the built-in list (en, ru, de, es, pt-BR).
  EXPECT_EQ(ok("set_language", {{"code", " EN "}}), "en");
  // Known codes are matched regardless of case and surrounding spaces and come back in their
  // canonical spelling. "fr" is not in the list but is still accepted as a well-formed code.
  EXPECT_EQ(ok("set_language", {{"code", "PT-br"}}), "pt-BR");
  EXPECT_EQ(ok("set_language", {{"code", "fr"}}), "fr");
  // player_name is written as null even though it was never set.
  EXPECT_EQ(settings_text(), "{\n  \"player_name\": null,\n  \"language\": \"fr\"\n}\n");
  EXPECT_EQ(error("set_language", {{"code", "english"}}), "\"english\" is not a language code.");
  // A blank code clears the choice: the answer is null, the language key is removed and the log
  // says "automatic".
  EXPECT_TRUE(ok("set_language", {{"code", "   "}}).is_null());
  EXPECT_EQ(settings_text(), "{\n  \"player_name\": null\n}\n");
  EXPECT_EQ(CaptureLog::get().messages(log::Level::Info, log::kLib),
            (std::vector<std::string>{"language set to \"en\"", "language set to \"pt-BR\"",
                                      "language set to \"fr\"", "language set to \"automatic\""}));
  CaptureLog::get().clear();
  // With the language already automatic, a null or missing code answers null and logs nothing.
  EXPECT_TRUE(ok("set_language", {{"code", nullptr}}).is_null());
  EXPECT_TRUE(ok("set_language").is_null());
  EXPECT_TRUE(CaptureLog::get().messages(log::Level::Info, log::kLib).empty());
  EXPECT_FALSE(error("set_language", {{"code", 5}}).empty());  // the shell's mistyped error
}

TEST_F(Commands, GetLanguages) {
  // current_version picks the installed folder whose languages.json is read instead of the
  // built-in list.
  write_file(dir.path() / "state.json", R"({"current_version":"1.0.0"})");
  write_file(
      join_version_dir(dir.path(), "1.0.0") / "assets" / "locale" / "languages.json",
      R"({"languages":[{"code":"en","native":"English"},{"code":"de","native":"Deutsch"}]})");
  write_file(dir.path() / "settings.json", R"({"player_name":null,"language":"fr"})");
  // selected comes from settings even when that code, here "fr", is absent from the list.
  EXPECT_EQ(to_compact_json(ok("get_languages")),
            R"({"selected":"fr","languages":[{"code":"en","native":"English"},)"
            R"({"code":"de","native":"Deutsch"}]})");
}

TEST_F(Commands, OpenPages) {
  EXPECT_TRUE(ok("open_page", {{"page", "account"}}).is_null());
  EXPECT_TRUE(ok("open_page", {{"page", "store"}}).is_null());
  EXPECT_TRUE(ok("open_website").is_null());
  // The account page gets a trailing slash and the store page a search for the game's name.
  EXPECT_EQ(app->opened,
            (std::vector<std::string>{std::string(ACCOUNT_SITE) + "/",
                                      std::string(STORE_BASE) + "/search/?term=Tarnwick",
                                      std::string(WEBSITE)}));
  // Page names are case-sensitive.
  EXPECT_EQ(error("open_page", {{"page", "Store"}}), "unknown page \"Store\"");
  app->open_error = "no handler for https";
  // The fake records the address before failing, and its failure text becomes the command's error.
  EXPECT_EQ(error("open_page", {{"page", "account"}}), "no handler for https");
  EXPECT_EQ(error("open_website"), "no handler for https");
}

TEST_F(Commands, PlayGame) {
  // No stored player name, so the command is refused before anything starts and no exit is
  // requested.
  EXPECT_EQ(error("play_game"), "Please enter a player name before playing.");
  EXPECT_TRUE(app->exit_codes.empty());

  auto vdir = join_version_dir(dir.path(), "1.0.0");
  std::filesystem::create_directories(vdir);
  // The fixture client is installed as version 1.0.0, and state.json marks that version current.
  std::filesystem::copy_file(TW_FIXTURE_CLIENT, vdir / "tarnwick_client");
  write_file(dir.path() / "state.json", R"({"current_version":"1.0.0"})");
  write_file(dir.path() / "settings.json", R"({"player_name":"Ada"})");
  ::setenv("TW_FIXTURE_RECORD", (dir.path() / "record.txt").c_str(), 1);
  EXPECT_TRUE(ok("play_game").is_null());
  // A successful start asks the shell to exit with code 0.
  EXPECT_EQ(app->exit_codes, std::vector<int>{0});
  EXPECT_EQ(CaptureLog::get().messages(log::Level::Info, log::kLib).back(),
            "exiting launcher after game start");
  ::wait(nullptr);
}

TEST_F(Commands, CancelAndReopen) {
  // With nothing pending, cancelling is a quiet success while reopening is refused.
  EXPECT_TRUE(ok("account_cancel").is_null());
  EXPECT_EQ(error("account_reopen"), "No sign-in is waiting.");

  auto [sender, receiver] = make_oneshot();
  st.pending_sign_in.with([&, &sender = sender](std::optional<PendingSignIn>& slot) {
    // The pending attempt holds the sign-in address and the sending half of a one-shot signal.
    slot = PendingSignIn{"https://sign.in/x", std::move(sender), 1};
  });
  EXPECT_TRUE(ok("account_cancel").is_null());
  // Cancelling sent the one-shot signal.
  EXPECT_TRUE(receiver.ready());
  EXPECT_TRUE(ok("account_cancel").is_null());  // signal already taken
  // The cancelled attempt can still be reopened until its task clears the slot.
  EXPECT_TRUE(ok("account_reopen").is_null());
  // Reopen opens the stored address again.
  EXPECT_EQ(app->opened, std::vector<std::string>{"https://sign.in/x"});
}

TEST_F(Commands, SignInIsSpawnedWithItsArgument) {
  EXPECT_FALSE(error("account_sign_in").empty());  // the shell's missing-argument error
  // register must be a boolean, so the shell refuses a string.
  EXPECT_FALSE(error("account_sign_in", {{"register", "yes"}}).empty());
  st.pending_sign_in.with([](std::optional<PendingSignIn>& slot) {
    // With an attempt already pending and no signal sender, the command reports waiting and opens
    // no page.
    slot = PendingSignIn{"https://sign.in/x", std::nullopt, 1};
  });
  EXPECT_EQ(
      ok("account_sign_in", {{"register", true}}),
      Json::parse(R"({"state":"waiting","shownName":null,"access":null,)"
                  R"("invitationCode":null,"inviteLink":null,"offline":false,"notice":null})"));
  EXPECT_TRUE(app->opened.empty());
}

TEST_F(Commands, GetStatusIsSpawned) {
  // Without a known platform, the status says unavailable and reports the platform as null.
  st.platform.reset();
  Json status = ok("get_status");
  EXPECT_EQ(status["action"], "unavailable");
  EXPECT_EQ(status["platform"], nullptr);
}

TEST(TruncateScalars, CountsScalarsNotBytes) {
  EXPECT_EQ(truncate_scalars("h\u00e9llo", 2), "h\u00e9");
  EXPECT_EQ(truncate_scalars("abc", 3), "abc");
  EXPECT_EQ(truncate_scalars("abc", 0), "");
}

}  // namespace
}  // namespace tw
