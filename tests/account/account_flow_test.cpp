// account_status and account_sign_out against a real Connect server on 127.0.0.1.
#include <thread>

#include "account/account_commands.h"
#include "account/account_fixture.h"
#include "account/account_status.h"
#include "account/session_file.h"
#include "account/sign_out.h"
#include "base/base64.h"

namespace tw {
namespace {

using testing::AccountPeer;
using testing::kept_log;

class AccountFlowTest : public testing::PeerAccountTest {
 protected:
  // Each field has a fixed value so tests can compare a reloaded file with saved() as a whole.
  // api_base_url is the peer's own URL, and the token is what the Authorization header must carry.
  SessionFile saved(std::string token = "rt-1") {
    SessionFile s;
    s.api_base_url = peer_->base_url();
    s.refresh_token = std::move(token);
    s.session_id = "sess";
    s.account_id = "acc";
    s.tag = "1234";
    s.display_name = "Ann";
    s.refresh_expires_at = 100;
    return s;
  }
  void save(const SessionFile& s) { ASSERT_TRUE(write_session_file(path_, s)); }

  // Runs one status pass on the calling thread. On failure it records the error and returns an
  // empty string, so the comparison that follows fails too.
  std::string status_json() {
    auto status = account_status(*st_);
    EXPECT_TRUE(status) << status.error();
    return status ? to_compact_json(write_account_status(*status)) : "";
  }
  // Waits until the peer has received a call of this method (the status has read the file then).
  void wait_for_call(const char* method) {
    // 500 tries of 5 ms give the peer about 2.5 s to see the call before the test fails.
    for (int i = 0; i < 500; ++i) {
      auto methods = methods_called();
      if (std::find(methods.begin(), methods.end(), method) != methods.end()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "no call of " << method;
  }
  std::vector<std::string> methods_called() {
    std::vector<std::string> out;
    for (const auto& r : peer_->requests()) out.push_back(r["method"].get<std::string>());
    return out;
  }
};

// Builds the exact compact JSON the status must produce. A null argument becomes JSON null, and
// the notice is an object with text and tone only when notice_text is given, so tone is ignored
// otherwise.
std::string json_of(const char* state, const char* shown, const char* access, const char* code,
                    const char* link, bool offline, const char* notice_text, const char* tone) {
  Json j = Json::object();
  auto v = [](const char* s) { return s ? Json(s) : Json(nullptr); };
  j["state"] = state;
  j["shownName"] = v(shown);
  j["access"] = v(access);
  j["invitationCode"] = v(code);
  j["inviteLink"] = v(link);
  j["offline"] = offline;
  j["notice"] = notice_text ? Json{{"text", notice_text}, {"tone", tone}} : Json(nullptr);
  return to_compact_json(j);
}

const char* kSignedOutByServer =
    "You were signed out: this computer was signed out on the account site, the password "
    "changed, or the account was deleted.";

// The ticket is the base64 of the encoded JoinTicket and the signature is base64("sig"), which is
// why a saved ticket's signature is the text "c2ln". The optional refresh time is sent as a
// seconds string.
Json ticket_reply(std::int64_t expires, std::vector<std::string> entitlements,
                  std::optional<std::int64_t> refresh = std::nullopt) {
  Json reply = {{"joinTicket",
                 {{"ticket", testing::base64(testing::join_ticket_bytes(expires, entitlements))},
                  {"signature", testing::base64("sig")},
                  {"keyId", "k1"}}}};
  if (refresh) reply["refreshExpiresAt"] = {{"seconds", std::to_string(*refresh)}};
  return AccountPeer::message(reply);
}

Json me_reply(const char* name, const char* tag, std::vector<std::string> entitlements,
              const char* invitation = "") {
  return AccountPeer::message({{"account",
                                {{"displayName", name},
                                 {"tag", tag},
                                 {"entitlements", entitlements},
                                 {"invitationCode", invitation}}}});
}

// A pending sign-in makes the status "waiting" without reading the file or calling the peer, and
// the stored notice stays. Once the sign-in and the file are gone, the signed-out status takes
// that notice, so it is cleared.
TEST_F(AccountFlowTest, WaitingAnswersAtOnceAndKeepsTheStoredNotice) {
  save(saved());
  st_->pending_sign_in.with([](auto& v) {
    v = PendingSignIn{"https://sign.in/x", std::nullopt, 1};
  });
  st_->pending_notice.set(new_notice(NoticeTone::Error, "replay failed"));
  EXPECT_EQ(status_json(),
            json_of("waiting", nullptr, nullptr, nullptr, nullptr, false, nullptr, nullptr));
  EXPECT_TRUE(peer_->requests().empty());
  EXPECT_TRUE(st_->pending_notice.get());
  // Once the sign-in has ended, the stored notice shows with a status that has none of its own.
  st_->pending_sign_in.with([](auto& v) { v.reset(); });
  std::filesystem::remove(path_);
  EXPECT_EQ(status_json(), json_of("signedOut", nullptr, nullptr, nullptr, nullptr, false,
                                   "replay failed", "error"));
  EXPECT_FALSE(st_->pending_notice.get());
}

TEST_F(AccountFlowTest, NoFileIsSignedOutWithoutACall) {
  EXPECT_EQ(status_json(),
            json_of("signedOut", nullptr, nullptr, nullptr, nullptr, false, nullptr, nullptr));
  EXPECT_TRUE(peer_->requests().empty());
  // A file holding only a version field still counts as signed out, with no call to the peer.
  testing::write_text(path_, "{\"version\":2}");
  EXPECT_EQ(status_json(),
            json_of("signedOut", nullptr, nullptr, nullptr, nullptr, false, nullptr, nullptr));
  EXPECT_EQ(testing::read_text(path_), "{\"version\":2}");  // left in place
  EXPECT_TRUE(peer_->requests().empty());
}

TEST_F(AccountFlowTest, UnreadableFileIsANotice) {
  // A folder at the session path makes reading fail. The error becomes the notice in place of the
  // pending one, and exactly one WARN line names the path.
  std::filesystem::create_directories(path_);
  st_->pending_notice.set(new_notice(NoticeTone::Info, "dropped"));
  EXPECT_EQ(status_json(), json_of("signedOut", nullptr, nullptr, nullptr, nullptr, false,
                                   "Couldn't read the saved sign-in: Is a directory", "error"));
  EXPECT_FALSE(st_->pending_notice.get());  // taken and dropped
  EXPECT_EQ(kept_log().take(),
            std::vector<std::string>{"WARN tarnwick_launcher_lib::account: cannot read " +
                                     path_.string() + ": Is a directory"});
}

TEST_F(AccountFlowTest, SignedInRenewsTheTicketAndTheName) {
  save(saved());
  // Worked trace: the ticket expires at 1,800,000,000, and GetMe grants early_access and
  // full_game, so access is "Full game". The invitation code "INV 42" becomes both the code and
  // the invite link, the refresh expiry 2,000,000,000 is saved, and the rewritten file has mode
  // 0600.
  peer_->script("GetJoinTicket",
                Json::array({ticket_reply(1'800'000'000, {"early_access"}, 2'000'000'000)}));
  peer_->script("GetMe",
                Json::array({me_reply("Bea", "777", {"early_access", "full_game"}, "INV 42")}));
  EXPECT_EQ(status_json(), json_of("signedIn", "Bea#777", "Full game", "INV 42",
                                   "https://account.tarnwick.com/register?invite=INV 42", false,
                                   nullptr, nullptr));
  auto file = load_session_file(path_).value().value();
  EXPECT_EQ(file.display_name, "Bea");
  EXPECT_EQ(file.tag, "777");
  EXPECT_EQ(file.refresh_expires_at, 2'000'000'000);
  ASSERT_TRUE(file.ticket);
  EXPECT_EQ(file.ticket->expires_at, 1'800'000'000);
  EXPECT_EQ(file.ticket->signature, "c2ln");
  EXPECT_EQ(file.ticket->key_id, "k1");
  auto calls = peer_->requests();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["method"], "GetJoinTicket");
  EXPECT_EQ(calls[1]["method"], "GetMe");
  // Both calls authenticate with the saved refresh token "rt-1", and the ticket is asked for
  // before the account.
  for (const auto& c : calls) EXPECT_EQ(c["headers"]["authorization"], "Bearer rt-1");
  EXPECT_EQ(testing::mode_of(path_), 0600u);
}

TEST_F(AccountFlowTest, EmptyTicketReplyStillRewritesTheFile) {
  save(saved());
  // The modification time is moved back an hour, so a rewrite within the same second still shows
  // as a changed time.
  std::filesystem::last_write_time(
      path_, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  auto before = std::filesystem::last_write_time(path_);
  peer_->script("GetJoinTicket", Json::array({AccountPeer::message(Json::object())}));
  peer_->script("GetMe", Json::array({me_reply("Ann", "1234", {})}));
  EXPECT_EQ(status_json(),
            json_of("noAccess", "Ann#1234", nullptr, nullptr, nullptr, false, nullptr, nullptr));
  EXPECT_NE(std::filesystem::last_write_time(path_), before);
  // The rewritten content equals the original: an empty ticket reply and an unchanged name and tag
  // add nothing. No entitlements give the state noAccess.
  EXPECT_EQ(load_session_file(path_).value().value(), saved());
}

TEST_F(AccountFlowTest, ShownNames) {
  save(saved());
  // The two status calls below use the scripted replies in order, one pair each.
  peer_->script("GetJoinTicket", Json::array({AccountPeer::message(Json::object()),
                                              AccountPeer::message(Json::object())}));
  peer_->script("GetMe", Json::array({me_reply("", "55", {"early_access"}),
                                      me_reply("Cy", "", {"full_game"})}));
  // An empty display name is shown as "Player" before the tag.
  EXPECT_EQ(status_json(), json_of("signedIn", "Player#55", "Early access", nullptr, nullptr, false,
                                   nullptr, nullptr));
  // An empty tag is copied into the file, whose shown name then ends in "#".
  EXPECT_EQ(status_json(),
            json_of("signedIn", "Cy#", "Full game", nullptr, nullptr, false, nullptr, nullptr));
  EXPECT_EQ(load_session_file(path_).value()->tag, "");
}

struct EndCase {
  const char* what;
  Json answer;
  bool ended;
};

TEST_F(AccountFlowTest, TicketRefusalsEndTheSignInOnlyForTheThreeReasons) {
  // Only the code "unauthenticated" with one of the three reasons, matched case-sensitively before
  // the colon, ends the sign-in. Any other reason or code leaves the file and shows the saved name
  // offline, with the server's message as an error notice.
  std::vector<EndCase> cases = {
      {"session_invalid", AccountPeer::error("unauthenticated", "session_invalid: revoked"), true},
      {"session_required", AccountPeer::error("unauthenticated", "session_required"), true},
      {"account_unavailable", AccountPeer::error("unauthenticated", "account_unavailable: x"),
       true},
      {"other reason", AccountPeer::error("unauthenticated", "token_odd: whatever"), false},
      {"letter case", AccountPeer::error("unauthenticated", "Session_Invalid: x"), false},
      {"other code", AccountPeer::error("permission_denied", "session_invalid: x"), false},
  };
  for (const auto& c : cases) {
    // The peer is not reset between cases. Each case re-saves the file, because an ended case
    // deletes it, and drains the log.
    save(saved());
    kept_log().take();
    peer_->script("GetJoinTicket", Json::array({c.answer}));
    // The expected log line and notice are built from the scripted error message.
    std::string message = c.answer["error"]["message"];
    if (c.ended) {
      EXPECT_EQ(status_json(), json_of("signedOut", nullptr, nullptr, nullptr, nullptr, false,
                                       kSignedOutByServer, "info"))
          << c.what;
      EXPECT_FALSE(std::filesystem::exists(path_)) << c.what;
      auto lines = kept_log().take();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0],
                "INFO tarnwick_launcher_lib::account: session ended on the API side "
                "(Unauthenticated: " +
                    message + "); removing " + path_.string());
    } else {
      std::string text = "The account server answered: " + message;
      EXPECT_EQ(status_json(), json_of("signedIn", "Ann#1234", nullptr, nullptr, nullptr, true,
                                       text.c_str(), "error"))
          << c.what;
      EXPECT_TRUE(std::filesystem::exists(path_)) << c.what;
    }
  }
}

TEST_F(AccountFlowTest, UnreachableServerIsOfflineFromTheStoredTicket) {
  // The stored ticket expires at 5 seconds, long past, yet offline it still yields the "Early
  // access" label.
  SessionFile s = saved();
  s.ticket =
      stored_ticket_from_signed({testing::join_ticket_bytes(5, {"early_access"}), "sig", "k"});
  save(s);
  std::string before = testing::read_text(path_);
  // Two closed connections are scripted for GetJoinTicket.
  peer_->script("GetJoinTicket", Json::array({Json{{"close", true}}, Json{{"close", true}}}));
  st_->pending_notice.set(new_notice(NoticeTone::Error, "stored"));
  EXPECT_EQ(status_json(), json_of("signedIn", "Ann#1234", "Early access", nullptr, nullptr, true,
                                   "stored", "error"));
  // Offline, the file is left byte-for-byte as it was, and GetMe is never asked.
  EXPECT_EQ(testing::read_text(path_), before);
  auto methods = methods_called();
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "GetMe"), 0);
  auto lines = kept_log().take();
  ASSERT_FALSE(lines.empty());
  // rfind from position 0 checks that the first line starts with this prefix; the text after it
  // varies.
  EXPECT_EQ(lines[0].rfind("WARN tarnwick_launcher_lib::account: join ticket: Unavailable: ", 0),
            0u);

  peer_->reset();
  peer_->script("GetJoinTicket", Json::array({AccountPeer::error("deadline_exceeded", "slow")}));
  // A deadline error is also offline. No notice shows, because the first status call already took
  // the stored one.
  EXPECT_EQ(status_json(), json_of("signedIn", "Ann#1234", "Early access", nullptr, nullptr, true,
                                   nullptr, nullptr));

  // A stored ticket whose signature is not base64, or no ticket at all: no access label.
  s.ticket->signature = "not base64!";
  save(s);
  peer_->script("GetJoinTicket", Json::array({AccountPeer::raw(503, "<html>")}));
  EXPECT_EQ(status_json(),
            json_of("signedIn", "Ann#1234", nullptr, nullptr, nullptr, true, nullptr, nullptr));
  save(saved());
  peer_->script("GetJoinTicket", Json::array({AccountPeer::raw(502, "")}));
  EXPECT_EQ(status_json(),
            json_of("signedIn", "Ann#1234", nullptr, nullptr, nullptr, true, nullptr, nullptr));
}

TEST_F(AccountFlowTest, GetMeFailuresAfterANewTicket) {
  struct MeCase {
    const char* what;
    Json answer;
    std::string json;
  };
  std::string offline =
      json_of("signedIn", "Ann#1234", "Full game", nullptr, nullptr, true, nullptr, nullptr);
  std::vector<MeCase> cases = {
      {"permission denied", AccountPeer::error("permission_denied", "no"), offline},
      {"no account", AccountPeer::message(Json::object()), offline},
      {"bad protobuf", AccountPeer::raw(200, "\x0a\x05"), offline},
      {"session ended", AccountPeer::error("unauthenticated", "session_invalid:x"),
       json_of("signedOut", nullptr, nullptr, nullptr, nullptr, false, kSignedOutByServer, "info")},
  };
  for (const auto& c : cases) {
    save(saved());
    // The new ticket, expiring at 9 and granting full_game, arrives before GetMe fails. The
    // offline answers therefore show "Full game" from the ticket just saved.
    peer_->script("GetJoinTicket", Json::array({ticket_reply(9, {"full_game"})}));
    peer_->script("GetMe", Json::array({c.answer}));
    EXPECT_EQ(status_json(), c.json) << c.what;
    if (c.json == offline) {
      auto file = load_session_file(path_).value();
      ASSERT_TRUE(file) << c.what;
      EXPECT_EQ(file->ticket->expires_at, 9) << c.what;  // the new ticket is already saved
    } else {
      // A session end reported by GetMe removes the file just as a refused ticket does.
      EXPECT_FALSE(std::filesystem::exists(path_));
    }
  }
}

TEST_F(AccountFlowTest, LateStatusNeverBringsBackASignInThePlayerLeft) {
  save(saved("old-token"));
  // The ticket reply is held for 400 ms, so the sign-out below happens while the status call is
  // still waiting for it.
  peer_->script("GetJoinTicket",
                Json::array({Json{{"message", Json::object()}, {"delay_ms", 400}}}));
  peer_->script("SignOut", Json::array({AccountPeer::message(Json::object())}));
  peer_->script("GetMe", Json::array({me_reply("Ann", "1234", {"full_game"})}));
  std::optional<Result<AccountStatus>> late;
  std::thread status([&] { late.emplace(account_status(*st_)); });
  // Waiting for the call ensures the status has already read the old file before sign-out deletes
  // it.
  wait_for_call("GetJoinTicket");
  auto out = account_sign_out(*st_);
  ASSERT_TRUE(out);
  status.join();
  // The late status reply must not write the session file back.
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(AccountFlowTest, LateStatusNeverOverwritesANewerSignIn) {
  save(saved("old-token"));
  peer_->script("GetJoinTicket",
                Json::array({Json{{"message", Json::object()}, {"delay_ms", 400}}}));
  peer_->script("GetMe", Json::array({me_reply("Zed", "1", {"full_game"})}));
  std::thread status([&] { (void)account_status(*st_); });
  // The newer sign-in is saved while the old token's status call is in flight. The late reply and
  // its GetMe answer ("Zed") must not replace it.
  wait_for_call("GetJoinTicket");
  SessionFile newer = saved("new-token");
  newer.display_name = "Newer";
  save(newer);
  status.join();
  EXPECT_EQ(load_session_file(path_).value().value(), newer);

  // A session end seen late does not remove the newer sign-in either.
  peer_->reset();
  // Same race, but the late answer is a session end for the old token.
  save(saved("old-token"));
  Json late_end = AccountPeer::error("unauthenticated", "session_invalid");
  late_end["delay_ms"] = 400;
  peer_->script("GetJoinTicket", Json::array({late_end}));
  std::thread ended([&] { (void)account_status(*st_); });
  wait_for_call("GetJoinTicket");
  save(newer);
  ended.join();
  EXPECT_EQ(load_session_file(path_).value().value(), newer);
}

struct SignOutCase {
  const char* what;
  Json answer;
  const char* notice;
  bool warn;
};

TEST_F(AccountFlowTest, SignOutWithEachServerAnswer) {
  // Every case signs out locally and removes the file. Only acceptance or an already-ended session
  // gives "Signed out." with no warning; any other answer adds one WARN line and the
  // locally-signed-out text.
  std::vector<SignOutCase> cases = {
      {"accepted", AccountPeer::message(Json::object()), "Signed out.", false},
      {"already ended", AccountPeer::error("unauthenticated", "session_invalid: gone"),
       "Signed out.", false},
      {"server error", AccountPeer::raw(500, ""), SIGNED_OUT_LOCALLY_TEXT.data(), true},
      {"unreachable", Json{{"close", true}}, SIGNED_OUT_LOCALLY_TEXT.data(), true},
      {"other refusal", AccountPeer::error("unauthenticated", "rate: x"),
       SIGNED_OUT_LOCALLY_TEXT.data(), true},
  };
  for (const auto& c : cases) {
    save(saved());
    kept_log().take();
    peer_->reset();
    // Each answer is scripted twice for SignOut.
    peer_->script("SignOut", Json::array({c.answer, c.answer}));
    auto out = account_sign_out(*st_);
    ASSERT_TRUE(out) << c.what;
    EXPECT_EQ(to_compact_json(write_account_status(*out)),
              json_of("signedOut", nullptr, nullptr, nullptr, nullptr, false, c.notice, "info"))
        << c.what;
    EXPECT_FALSE(std::filesystem::exists(path_)) << c.what;
    auto lines = kept_log().take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "INFO tarnwick_launcher_lib::account: signed out") << c.what;
    EXPECT_EQ(lines.size(), c.warn ? 2u : 1u) << c.what;
    if (c.warn) {
      EXPECT_EQ(lines[0].rfind("WARN tarnwick_launcher_lib::account: sign out: ", 0), 0u)
          << lines[0];
    }
    auto calls = peer_->requests();
    ASSERT_FALSE(calls.empty());
    // The first call carries the saved refresh token and an empty body.
    EXPECT_EQ(calls[0]["headers"]["authorization"], "Bearer rt-1");
    EXPECT_EQ(calls[0]["headers"]["content-length"], "0");
  }
}

TEST_F(AccountFlowTest, SignOutWithoutAUsableFileCallsNobody) {
  // With no file, sign-out succeeds with the plain notice and calls nobody.
  auto out = account_sign_out(*st_);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->notice, new_notice(NoticeTone::Info, "Signed out."));
  // A file with only a version field is removed without a call, and a pending sign-in is not
  // touched by sign-out.
  testing::write_text(path_, "{\"version\":2}");
  st_->pending_sign_in.with([](auto& v) { v = PendingSignIn{"u", std::nullopt, 3}; });
  out = account_sign_out(*st_);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->state, AccountState::SignedOut);
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_TRUE(peer_->requests().empty());
  EXPECT_TRUE(st_->pending_sign_in.with([](auto& v) { return v.has_value(); }));  // left alone
}

TEST_F(AccountFlowTest, SignOutWithAnUndeletableFile) {
  // A folder with a child at the session path cannot be removed. The result is still signed out,
  // with an error notice and one ERROR line instead of the sign-out line.
  std::filesystem::create_directories(path_ / "inside");  // a folder where the file should be
  peer_->script("SignOut", Json::array({AccountPeer::raw(500, "")}));
  auto out = account_sign_out(*st_);
  ASSERT_TRUE(out);
  EXPECT_EQ(to_compact_json(write_account_status(*out)),
            json_of("signedOut", nullptr, nullptr, nullptr, nullptr, false,
                    "Couldn't delete the saved sign-in: Is a directory", "error"));
  auto lines = kept_log().take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "ERROR tarnwick_launcher_lib::account: cannot remove " + path_.string() +
                          ": Is a directory");
}

TEST_F(AccountFlowTest, CommandsAnswerOnceWithTheStatusJson) {
  auto kept = std::make_shared<testing::KeptAnswer>();
  // A null last argument is passed to the CommandRequest; the status handler resolves exactly once
  // with the JSON that write_account_status gives.
  account_status_command(shell::CommandRequest("account_status", Json::object(), kept, nullptr),
                         *st_);
  ASSERT_EQ(kept->answers, 1);
  EXPECT_EQ(to_compact_json(*kept->resolved),
            json_of("signedOut", nullptr, nullptr, nullptr, nullptr, false, nullptr, nullptr));
  auto out = std::make_shared<testing::KeptAnswer>();
  // The sign-out command, with no file present, also answers once, carrying the "Signed out."
  // notice.
  account_sign_out_command(shell::CommandRequest("account_sign_out", Json::object(), out, nullptr),
                           *st_);
  ASSERT_EQ(out->answers, 1);
  EXPECT_EQ(to_compact_json(*out->resolved),
            json_of("signedOut", nullptr, nullptr, nullptr, nullptr, false, "Signed out.", "info"));
}

}  // namespace
}  // namespace tw
