// The browser sign-in, start to finish, against the Connect peer, with raw sockets playing the
// browser and a recording application handle playing the window shell.
#include <openssl/evp.h>

#include <future>
#include <thread>

#include "account/account_fixture.h"
#include "account/browser_sign_in.h"
#include "account/loopback_socket.h"
#include "account/pkce.h"
#include "account/sign_out.h"
#include "base/base64.h"
#include "commands/fake_app.h"
#include "config/deployment.h"

namespace tw {
namespace {

using testing::AccountPeer;
using testing::browser_return;
using testing::kept_log;
using testing::RawConnection;

// Runs the browser sign-in end to end: each test scripts the peer's replies, starts an attempt
// through account_sign_in, and then acts as the browser by sending a raw HTTP return to the
// loopback port that the attempt opened. Results are read back through the "account" events the
// fake app records for the main window, the session file at path_, the pending_sign_in slot, the
// opened-page list and the kept log lines. The fixture helpers share peer_, st_ and app_, and
// start_waiting has to run before any browser connects because it supplies the port. Two
// free-standing tests check the PKCE pair and the address rule without a peer.
constexpr const char* kSignInPage = "http://127.0.0.1:9/sign-in?request=r1";

// A scripted StartBrowserSignIn answer with request id r1; tests pass other URLs to reach the
// address check.
Json start_reply(const std::string& url = kSignInPage) {
  return AccountPeer::message({{"requestId", "r1"}, {"url", url}});
}

// A scripted FinishBrowserSignIn answer holding refresh token "rt-new", an account with the given
// name, tag and entitlements, and invitation code "INV"; new_account is sent as newAccount.
Json session_reply(const char* name, const char* tag, std::vector<std::string> entitlements,
                   bool new_account = false) {
  return AccountPeer::message({{"session",
                                {{"refreshToken", "rt-new"},
                                 {"sessionId", "s-new"},
                                 {"refreshExpiresAt", {{"seconds", "500"}}},
                                 {"account",
                                  {{"accountId", "acc-9"},
                                   {"displayName", name},
                                   {"tag", tag},
                                   {"entitlements", entitlements},
                                   {"invitationCode", "INV"}}}}},
                               {"newAccount", new_account}});
}

// Hashes text with SHA-256 and encodes the digest as unpadded base64url, the S256 form, so a
// verifier sent at finish can be checked against the challenge sent at start.
std::string sha256_base64url(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  return base64url_encode_unpadded(std::string(reinterpret_cast<char*>(digest), length));
}

// Gives every test a fake application handle that records opened pages, emitted events and window
// calls, alongside the peer, state and session path from PeerAccountTest.
class BrowserSignInTest : public testing::PeerAccountTest {
 protected:
  void SetUp() override {
    PeerAccountTest::SetUp();
    // One worker only: a waiting sign-in must leave it free for every other command.
    st_->runtime = std::make_shared<Runtime>(1, 1);
    app_->manage<AppState>(st_.get());
    // The browser wait limit; it shows up in the start log line as "waiting up to 30s", and
    // TimeLimit lowers it.
    limits_.timeout = std::chrono::seconds(30);
  }
  void TearDown() override {
    st_->runtime.reset();  // ends waiting tasks before the state goes
    st_.reset();
    AccountTest::TearDown();
  }

  // Runs the command synchronously; on an error it records a failure and returns a default status,
  // so the comparisons that follow still run.
  AccountStatus sign_in(SignInIntent intent = SignInIntent::SignIn) {
    auto status = account_sign_in(app_, *st_, intent, limits_);
    EXPECT_TRUE(status) << status.error();
    return status ? *status : AccountStatus{};
  }
  // Starts an attempt that waits for the browser; gives its port.
  std::uint16_t start_waiting() {
    // One scripted answer per call, so each start_waiting uses up exactly one reply.
    peer_->script("StartBrowserSignIn", Json::array({start_reply()}));
    AccountStatus status = sign_in();
    EXPECT_EQ(status, waiting_status());
    // If no start request carries loopbackPort, the port comes back as 0.
    return last_start_request().value("loopbackPort", 0);
  }
  Json last_start_request() { return last_request_of("StartBrowserSignIn"); }
  // Scans every recorded request and keeps the last match; when nothing matches it returns an
  // empty object, so .value() lookups fall back to their defaults.
  Json last_request_of(const char* method) {
    Json found = Json::object();
    for (const auto& r : peer_->requests())
      if (r["method"] == method) found = r.value("request", Json::object());
    return found;
  }
  int calls_of(const char* method) {
    int n = 0;
    // The bool from the comparison adds 0 or 1.
    for (const auto& r : peer_->requests()) n += r["method"] == method;
    return n;
  }
  // The payload of the next "account" event to main.
  std::optional<Json> account_event() {
    // Polls 2000 times at 5 ms, about 10 s in all, before giving up; the event it finds is erased,
    // so the next call returns the following account event, while other events stay.
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(app_->mutex);
        for (auto it = app_->emitted.begin(); it != app_->emitted.end(); ++it) {
          if (it->event != "account") continue;
          EXPECT_EQ(it->label, "main");
          Json payload = it->payload;
          app_->emitted.erase(it);
          return payload;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }
  // Read under the slot's own accessor; nullopt means no attempt is pending.
  std::optional<std::uint64_t> pending_attempt() {
    return st_->pending_sign_in.with([](const std::optional<PendingSignIn>& slot) {
      return slot ? std::optional<std::uint64_t>(slot->attempt) : std::nullopt;
    });
  }
  void cancel() {
    // std::exchange leaves nullopt in the slot, so the sender can be taken only once; the
    // assertion fails when nothing is pending or the sender is already gone.
    auto sender = st_->pending_sign_in.with([](std::optional<PendingSignIn>& slot) {
      return slot ? std::exchange(slot->cancel, std::nullopt) : std::nullopt;
    });
    ASSERT_TRUE(sender);
    // fire is called on an rvalue, so the sender is used up.
    std::move(*sender).fire();
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(app_->mutex);
    return app_->opened;
  }
  // A failed connect means the attempt's listener has closed.
  static bool port_open(std::uint16_t port) { return RawConnection(port).connected(); }

  std::shared_ptr<test::FakeApp> app_ = std::make_shared<test::FakeApp>();
  SignInLimits limits_;
};

// Builds the JSON an account event should carry by filling an AccountStatus and running it through
// write_account_status, the same writer the code under test uses. Any state other than signedIn or
// noAccess maps to SignedOut, and any tone other than ok or info maps to Error.
Json status_json(const char* state, const char* shown, const char* access, const char* notice,
                 const char* tone) {
  AccountStatus s;
  s.state = std::string_view(state) == "signedIn"   ? AccountState::SignedIn
            : std::string_view(state) == "noAccess" ? AccountState::NoAccess
                                                    : AccountState::SignedOut;
  if (shown) s.shown_name = shown;
  if (access) s.access = access;
  // The invitation code and invite link are filled in only when a shown name is given, which
  // matches session_reply's "INV".
  if (shown) {
    s.invitation_code = "INV";
    s.invite_link = std::string(ACCOUNT_SITE) + "/register?invite=INV";
  }
  if (notice) {
    NoticeTone t = std::string_view(tone) == "ok"     ? NoticeTone::Ok
                   : std::string_view(tone) == "info" ? NoticeTone::Info
                                                      : NoticeTone::Error;
    s.notice = new_notice(t, notice);
  }
  return write_account_status(s);
}

TEST(Pkce, KnownPairAndFreshRandom) {
  const unsigned char bytes[] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                 125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                 191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  // A fixed 32-byte input must produce a fixed verifier and challenge.
  PkcePair pair = pkce_pair_from_bytes(std::string(reinterpret_cast<const char*>(bytes), 32));
  // 32 bytes in unpadded base64url take ceil(32*4/3) = 43 characters.
  EXPECT_EQ(pair.verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(pair.challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  auto a = secure_random_bytes(32);
  auto b = secure_random_bytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  // Two fresh 32-byte draws must differ.
  EXPECT_NE(*a, *b);
}

TEST(SignInAddress, SchemeRules) {
  // From the rows: lowercase https is accepted against either base; lowercase http is accepted
  // only when the API base is lowercase http; uppercase schemes, other schemes and the empty
  // string are refused.
  const struct {
    const char* address;
    const char* api_base;
    bool accepted;
  } cases[] = {
      {"https://accounts.example/x", "https://api.example", true},
      {"http://accounts.example/x", "https://api.example", false},
      {"HTTPS://accounts.example/x", "https://api.example", false},
      {"http://127.0.0.1/x", "http://127.0.0.1:1", true},
      {"https://accounts.example/x", "http://127.0.0.1:1", true},
      {"HTTP://127.0.0.1/x", "http://127.0.0.1:1", false},
      {"http://127.0.0.1/x", "HTTP://127.0.0.1:1", false},
      {"javascript:alert(1)", "http://127.0.0.1:1", false},
      {"", "http://127.0.0.1:1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sign_in_address_accepted(c.address, c.api_base), c.accepted) << c.address;
}

TEST_F(BrowserSignInTest, SignInFromStartToSavedSession) {
  const std::uint16_t port = start_waiting();
  Json start = last_start_request();
  EXPECT_EQ(start.value("clientName", ""), "Launcher on Linux");
  // SignIn is sent as intent 1; Register is sent as 2 (see SecondSignInWhilePendingStartsNothing).
  EXPECT_EQ(start.value("intent", 0), 1);
  EXPECT_FALSE(start.contains("unusedText"));
  const std::string challenge = start.value("codeChallenge", "");
  // A 43-character challenge matches an S256 digest of 32 bytes.
  EXPECT_EQ(challenge.size(), 43u);
  EXPECT_EQ(opened(), std::vector<std::string>{kSignInPage});
  EXPECT_EQ(pending_attempt(), 1u);
  // On a one-worker runtime, block_on finishes only if the pending attempt is not occupying that
  // worker.
  EXPECT_EQ(st_->runtime->block_on([] { return 7; }), 7);  // the wait holds no worker
  EXPECT_EQ(account_status(*st_)->state, AccountState::Waiting);

  peer_->script("FinishBrowserSignIn", Json::array({session_reply("Ann", "1234", {"full_game"})}));
  RawConnection browser(port);
  // The code stays percent-encoded here and reaches the peer in exactly that form.
  browser.send(browser_return(port, "/done?code=a%2Bb&state=1"));
  auto page = browser.read_to_end();
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(page->ends_with(std::string(SIGNED_IN_PAGE)));

  EXPECT_EQ(account_event(),
            status_json("signedIn", "Ann#1234", "Full game", "Signed in as Ann#1234.", "ok"));
  Json finish = last_request_of("FinishBrowserSignIn");
  EXPECT_EQ(finish.value("code", ""), "a%2Bb");  // exactly as the query carried it
  const std::string verifier = finish.value("codeVerifier", "");
  EXPECT_EQ(verifier.size(), 43u);
  // The verifier sent at finish hashes back to the challenge sent at start.
  EXPECT_EQ(sha256_base64url(verifier), challenge);
  // Base64url carries no padding and no standard-alphabet characters.
  EXPECT_EQ(verifier.find_first_of("=+/"), std::string::npos);

  auto saved = load_session_file(path_);
  ASSERT_TRUE(saved && saved->has_value());
  EXPECT_EQ((*saved)->refresh_token, "rt-new");
  EXPECT_EQ((*saved)->api_base_url, peer_->base_url());
  // Owner read and write only.
  EXPECT_EQ(testing::mode_of(path_), 0600);
  EXPECT_EQ(pending_attempt(), std::nullopt);
  // The listener closes once the attempt finishes.
  EXPECT_FALSE(port_open(port));
  auto calls = app_->main_window->calls();
  // A finished attempt brings the main window to the front.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "set_focus"), calls.end());

  auto lines = kept_log().take();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "INFO tarnwick_launcher_lib::account: browser sign-in started (SignIn) on "
                      "127.0.0.1:" +
                          std::to_string(port) + ", waiting up to 30s"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "INFO tarnwick_launcher_lib::account: browser sign-in done: Ann#1234 (new "
                      "account: false)"),
            lines.end());
  // Neither the verifier nor the code may appear in any log line.
  for (const auto& line : lines) {
    EXPECT_EQ(line.find(verifier), std::string::npos) << line;
    EXPECT_EQ(line.find("a%2Bb"), std::string::npos) << line;
  }
}

// Each row pairs a peer answer to finish with the expected event, the tail of the browser page and
// an optional log line.
TEST_F(BrowserSignInTest, FinishOutcomes) {
  const std::string code_invalid =
      "The browser's confirmation was refused: it belongs to a sign-in started elsewhere, was "
      "already used, or came too late. Start again here.";
  // The length check fails on any edit to the shared text.
  EXPECT_EQ(code_invalid.size(), 136u);
  const struct {
    Json answer;
    Json event;
    const char* page;
    const char* log;  // a line that must be there, or null for none of the finishing lines
  } rows[] = {
      {AccountPeer::error("unavailable", "account_unavailable: locked"),
       status_json("signedOut", nullptr, nullptr,
                   "This account can't sign in right now. Check it on the account site.", "error"),
       NOT_SIGNED_IN_PAGE.data(),
       "WARN tarnwick_launcher_lib::account: finish browser sign-in: Unavailable: "
       "account_unavailable: locked"},
      {AccountPeer::error("invalid_argument", "code_invalid: used"),
       status_json("signedOut", nullptr, nullptr, code_invalid.c_str(), "error"),
       NOT_SIGNED_IN_PAGE.data(), nullptr},
      {AccountPeer::error("deadline_exceeded", "slow"),
       status_json("signedOut", nullptr, nullptr,
                   "Couldn't reach the account server to finish signing in. Start again.", "error"),
       NOT_SIGNED_IN_PAGE.data(), nullptr},
      {AccountPeer::error("permission_denied", "code_invalid"),
       status_json("signedOut", nullptr, nullptr, code_invalid.c_str(), "error"),
       NOT_SIGNED_IN_PAGE.data(), nullptr},
      {AccountPeer::error("permission_denied", "nope"),
       status_json("signedOut", nullptr, nullptr,
                   "The account server refused the sign-in. Start again.", "error"),
       NOT_SIGNED_IN_PAGE.data(), nullptr},
      {AccountPeer::message({{"newAccount", true}}),
       status_json("signedOut", nullptr, nullptr,
                   "The account server sent no session. Start again.", "error"),
       NOT_SIGNED_IN_PAGE.data(), nullptr},
      {session_reply("", "77", {}, true),
       status_json("noAccess", "Player#77", nullptr, "Account created: signed in as Player#77.",
                   "ok"),
       SIGNED_IN_PAGE.data(),
       "INFO tarnwick_launcher_lib::account: browser sign-in done: Player#77 (new account: true)"},
      {session_reply("Zed", "", {"full_game"}),
       status_json("signedIn", "Zed#", "Full game", "Signed in as Zed#.", "ok"),
       SIGNED_IN_PAGE.data(), nullptr},
  };
  for (const auto& row : rows) {
    // Each row starts without a saved session, so the check at the end proves a failing finish
    // wrote nothing.
    std::filesystem::remove(path_);
    const std::uint16_t port = start_waiting();
    // Drains the lines from the start so only the finish's lines are checked.
    kept_log().take();
    peer_->script("FinishBrowserSignIn", Json::array({row.answer}));
    RawConnection browser(port);
    browser.send(browser_return(port, "/done?code=the-code"));
    auto page = browser.read_to_end();
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->ends_with(row.page)) << row.event;
    EXPECT_EQ(account_event(), row.event);
    auto lines = kept_log().take();
    if (row.log) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), row.log), lines.end()) << row.log;
    }
    // Pointer comparison works because each failure row stores NOT_SIGNED_IN_PAGE.data() itself.
    if (row.page == NOT_SIGNED_IN_PAGE.data()) {
      EXPECT_FALSE(std::filesystem::exists(path_));
    }
    for (const auto& line : lines) EXPECT_EQ(line.find("the-code"), std::string::npos) << line;
  }
}

TEST_F(BrowserSignInTest, SaveFailureIsNotASignIn) {
  // A plain file where the session folder belongs keeps the save from creating the folder.
  testing::write_text(path_.parent_path(), "a file where the folder should be");
  const std::uint16_t port = start_waiting();
  kept_log().take();
  peer_->script("FinishBrowserSignIn", Json::array({session_reply("Ann", "1234", {"full_game"})}));
  RawConnection browser(port);
  browser.send(browser_return(port, "/done?code=c"));
  auto page = browser.read_to_end();
  ASSERT_TRUE(page);
  // The peer sent a session, but the failed save still makes the browser show the not-signed-in
  // page.
  EXPECT_TRUE(page->ends_with(std::string(NOT_SIGNED_IN_PAGE)));
  auto event = account_event();
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["state"], "signedOut");
  EXPECT_EQ((*event)["notice"]["tone"], "error");
  const std::string text = (*event)["notice"]["text"];
  const std::string prefix = "Signed in, but the sign-in couldn't be saved for the game: ";
  ASSERT_TRUE(text.starts_with(prefix)) << text;
  auto lines = kept_log().take();
  // Exactly one log line, naming the path and carrying the same error text as the notice after its
  // prefix.
  EXPECT_EQ(lines, std::vector<std::string>{"ERROR tarnwick_launcher_lib::account: cannot write " +
                                            path_.string() + ": " + text.substr(prefix.size())});
}

TEST_F(BrowserSignInTest, ServerEchoOfTheCodeNeverReachesTheLog) {
  // Any local process can send a code; a short one or one that is a piece of the redaction mark
  // must end the attempt like any other.
  const struct {
    const char* code;
    const char* code_name;
    const char* message;
    const char* logged;
  } rows[] = {
      {"secret-code-1", "internal", "bad code secret-code-1", "Internal: bad code [redacted]"},
      {"e", "invalid_argument", "code_invalid: e",
       "InvalidArgum[redacted]nt: cod[redacted]_invalid: [redacted]"},
      {"[redacted]", "invalid_argument", "code_invalid: [redacted] [redacted]]",
       "InvalidArgument: code_invalid: [redacted] [redacted]]"},
  };
  for (const auto& row : rows) {
    const std::uint16_t port = start_waiting();
    kept_log().take();
    peer_->script("FinishBrowserSignIn",
                  Json::array({AccountPeer::error(row.code_name, row.message)}));
    RawConnection browser(port);
    // The code goes into the query raw.
    browser.send(browser_return(port, std::string("/done?code=") + row.code));
    ASSERT_TRUE(browser.read_to_end()) << row.code;
    auto event = account_event();
    ASSERT_TRUE(event) << row.code;
    EXPECT_EQ((*event)["state"], "signedOut");
    EXPECT_FALSE(pending_attempt());
    // The peer still receives the code verbatim; only the log is redacted.
    EXPECT_EQ(last_request_of("FinishBrowserSignIn").value("code", ""), row.code);
    EXPECT_EQ(kept_log().take(),
              std::vector<std::string>{
                  std::string("WARN tarnwick_launcher_lib::account: finish browser sign-in: ") +
                  row.logged});
  }
}

TEST_F(BrowserSignInTest, BrowserReturnsWithoutCode) {
  // From the rows: an error parameter wins over a code, a missing code reports "missing_code", and
  // an empty error is still an error.
  const struct {
    std::string target;
    const char* log;
    const char* notice;
    const char* tone;
  } rows[] = {
      {"/done?error=cancelled&code=x",
       "INFO tarnwick_launcher_lib::account: browser sign-in cancelled on the confirmation page",
       "Sign-in cancelled in the browser. You are not signed in.", "info"},
      {"/done?error=expired",
       "INFO tarnwick_launcher_lib::account: browser sign-in came back with error \"expired\"",
       "The sign-in request expired (15 minutes). Start again.", "error"},
      {"/done",
       "INFO tarnwick_launcher_lib::account: browser sign-in came back with error "
       "\"missing_code\"",
       "The browser came back without signing in. Start again.", "error"},
      {"/done?code=x&error=",
       "INFO tarnwick_launcher_lib::account: browser sign-in came back with error \"\"",
       "The browser came back without signing in. Start again.", "error"},
      // A crafted return cannot add lines to the log.
      {"/done?error=a\"b\\\nINFO\tforged\x01",
       "INFO tarnwick_launcher_lib::account: browser sign-in came back with error "
       "\"a\\\"b\\\\\\nINFO\\tforged\\u{1}\"",
       "The browser came back without signing in. Start again.", "error"},
  };
  for (const auto& row : rows) {
    const std::uint16_t port = start_waiting();
    kept_log().take();
    RawConnection browser(port);
    browser.send(browser_return(port, row.target));
    auto page = browser.read_to_end();
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->ends_with(std::string(NOT_SIGNED_IN_PAGE))) << row.target;
    EXPECT_EQ(account_event(), status_json("signedOut", nullptr, nullptr, row.notice, row.tone));
    EXPECT_EQ(kept_log().take(), std::vector<std::string>{row.log});
  }
  // No row reaches the finish call.
  EXPECT_EQ(calls_of("FinishBrowserSignIn"), 0);
}

TEST_F(BrowserSignInTest, CancelInTheLauncher) {
  const std::uint16_t port = start_waiting();
  kept_log().take();
  cancel();
  EXPECT_EQ(account_event(),
            status_json("signedOut", nullptr, nullptr, "Sign-in cancelled.", "info"));
  EXPECT_EQ(kept_log().take(),
            std::vector<std::string>{
                "INFO tarnwick_launcher_lib::account: browser sign-in cancelled in the launcher"});
  EXPECT_FALSE(port_open(port));  // a browser that returns later gets no answer
  EXPECT_EQ(pending_attempt(), std::nullopt);
  auto calls = app_->main_window->calls();
  // Cancelling also brings the main window to the front.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "set_focus"), calls.end());
}

TEST_F(BrowserSignInTest, DroppedCancelSenderEndsTheAttemptAsCancelled) {
  start_waiting();
  // Dropping the sender without firing it ends the attempt the same way an explicit cancel does.
  st_->pending_sign_in.with([](std::optional<PendingSignIn>& slot) { slot->cancel.reset(); });
  EXPECT_EQ(account_event(),
            status_json("signedOut", nullptr, nullptr, "Sign-in cancelled.", "info"));
}

TEST_F(BrowserSignInTest, TimeLimit) {
  // The notice matches a browser-reported expiry, while the log line marks it as expired in the
  // launcher.
  limits_.timeout = std::chrono::milliseconds(300);
  start_waiting();
  EXPECT_EQ(account_event(),
            status_json("signedOut", nullptr, nullptr,
                        "The sign-in request expired (15 minutes). Start again.", "error"));
  auto lines = kept_log().take();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(),
                "INFO tarnwick_launcher_lib::account: browser sign-in expired in the launcher"),
      lines.end());
}

TEST_F(BrowserSignInTest, CancelWhileFinishingDoesNotStopIt) {
  const std::uint16_t port = start_waiting();
  Json slow = session_reply("Ann", "1234", {"early_access"});
  // Holds the finish reply for 400 ms, so the second return and the cancel arrive while the finish
  // is still running.
  slow["delay_ms"] = 400;
  peer_->script("FinishBrowserSignIn", Json::array({slow}));
  RawConnection first(port);
  first.send(browser_return(port, "/done?code=one"));
  // Polls for up to 2 s until the peer has seen the first finish call.
  for (int i = 0; i < 400 && calls_of("FinishBrowserSignIn") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  RawConnection second(port);
  second.send(browser_return(port, "/done?code=two"));
  cancel();
  EXPECT_EQ(account_event(),
            status_json("signedIn", "Ann#1234", "Early access", "Signed in as Ann#1234.", "ok"));
  EXPECT_TRUE(first.read_to_end()->ends_with(std::string(SIGNED_IN_PAGE)));
  // The second browser gets an empty reply, and only one finish reaches the peer.
  EXPECT_EQ(second.read_to_end(), "");  // never answered
  EXPECT_EQ(calls_of("FinishBrowserSignIn"), 1);
}

TEST_F(BrowserSignInTest, SecondSignInWhilePendingStartsNothing) {
  const std::uint16_t port = start_waiting();
  // A second request while one is pending just reports waiting: no new start call, no new page and
  // no change of intent.
  EXPECT_EQ(sign_in(SignInIntent::Register), waiting_status());
  EXPECT_EQ(calls_of("StartBrowserSignIn"), 1);
  EXPECT_EQ(opened().size(), 1u);
  cancel();
  ASSERT_TRUE(account_event());
  EXPECT_FALSE(port_open(port));

  // The slot is free again: a new attempt with its own port and number.
  peer_->script("StartBrowserSignIn", Json::array({start_reply()}));
  EXPECT_EQ(sign_in(SignInIntent::Register), waiting_status());
  // After the cancel, a new attempt gets its own number, and this time Register is sent as 2.
  EXPECT_EQ(last_start_request().value("intent", 0), 2);
  EXPECT_EQ(pending_attempt(), 2u);
  auto lines = kept_log().take();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) {
                           return l.find("browser sign-in started (Register)") != std::string::npos;
                         }),
            lines.end());
}

TEST_F(BrowserSignInTest, TwoAtOnceOnlyOneAttemptWaits) {
  Json slow = start_reply();
  // Both start replies are held for 300 ms, so the two calls overlap.
  slow["delay_ms"] = 300;
  peer_->script("StartBrowserSignIn", Json::array({slow, slow}));
  auto other = std::async(std::launch::async, [&] {
    return account_sign_in(app_, *st_, SignInIntent::SignIn, limits_);
  });
  auto mine = account_sign_in(app_, *st_, SignInIntent::SignIn, limits_);
  auto theirs = other.get();
  ASSERT_TRUE(mine && theirs);
  EXPECT_EQ(*mine, waiting_status());
  EXPECT_EQ(*theirs, waiting_status());
  // Both callers see waiting, but only one page opens and only one attempt stays in the slot.
  EXPECT_EQ(opened().size(), 1u);
  auto waiting = pending_attempt();
  ASSERT_TRUE(waiting == 1u || waiting == 2u);
  int open_ports = 0;
  for (const auto& r : peer_->requests())
    open_ports += port_open(static_cast<std::uint16_t>(r["request"].value("loopbackPort", 0)));
  EXPECT_EQ(open_ports, 1);  // the abandoned attempt's port closed
  cancel();
  ASSERT_TRUE(account_event());
  start_waiting();
  // The abandoned attempt took a number, so the next one is 3.
  EXPECT_EQ(pending_attempt(), 3u);  // the abandoned attempt used its number up
}

TEST_F(BrowserSignInTest, StartFailures) {
  // From the rows: resource_exhausted, or unavailable with a "rate_limited:" message, means too
  // many attempts; other unavailable and deadline answers mean the server could not be reached;
  // other codes show their message; a refused address logs an ERROR with the address escaped.
  const struct {
    Json answer;
    const char* notice;
    const char* log;
  } rows[] = {
      {AccountPeer::error("resource_exhausted", "whatever"),
       "Too many sign-in attempts from this network. Wait a few minutes and try again.",
       "WARN tarnwick_launcher_lib::account: start browser sign-in: ResourceExhausted: whatever"},
      {AccountPeer::error("unavailable", "rate_limited: slow down"),
       "Too many sign-in attempts from this network. Wait a few minutes and try again.", nullptr},
      {AccountPeer::error("unavailable", "down"),
       "Couldn't reach the account server. Check your internet connection and try again.", nullptr},
      {AccountPeer::error("deadline_exceeded", "late"),
       "Couldn't reach the account server. Check your internet connection and try again.", nullptr},
      {AccountPeer::error("not_found", "no such thing"),
       "The sign-in could not start (no such thing). Try again.",
       "WARN tarnwick_launcher_lib::account: start browser sign-in: NotFound: no such thing"},
      {start_reply("HTTP://127.0.0.1:9/x"),
       "The account server sent an unexpected address. Try again later.",
       "ERROR tarnwick_launcher_lib::account: start browser sign-in: refusing to open "
       "\"HTTP://127.0.0.1:9/x\""},
      {start_reply("file:///etc/passwd\nforged"),
       "The account server sent an unexpected address. Try again later.",
       "ERROR tarnwick_launcher_lib::account: start browser sign-in: refusing to open "
       "\"file:///etc/passwd\\nforged\""},
  };
  for (const auto& row : rows) {
    // Clears earlier requests so last_start_request belongs to this row.
    peer_->reset();
    kept_log().take();
    peer_->script("StartBrowserSignIn", Json::array({row.answer}));
    EXPECT_EQ(write_account_status(sign_in()),
              status_json("signedOut", nullptr, nullptr, row.notice, "error"));
    auto lines = kept_log().take();
    if (row.log) {
      EXPECT_EQ(lines, std::vector<std::string>{row.log});
    }
    EXPECT_EQ(pending_attempt(), std::nullopt);
    // The port this row's attempt asked for is closed again after the failure.
    EXPECT_FALSE(
        port_open(static_cast<std::uint16_t>(last_start_request().value("loopbackPort", 0))));
  }
  // No row opens a page.
  EXPECT_TRUE(opened().empty());
}

TEST_F(BrowserSignInTest, HttpsSignInPageRefusedOnlyForAnHttpsBase) {
  st_->api_base = "https://api.example";  // the client itself still talks to the peer
  peer_->script("StartBrowserSignIn", Json::array({start_reply("http://127.0.0.1:9/x")}));
  // With an https API base, an http sign-in page is refused and the user stays signed out.
  EXPECT_EQ(sign_in().state, AccountState::SignedOut);
  peer_->script("StartBrowserSignIn", Json::array({start_reply("https://accounts.example/x")}));
  EXPECT_EQ(sign_in(), waiting_status());
  EXPECT_EQ(opened(), std::vector<std::string>{"https://accounts.example/x"});
}

TEST_F(BrowserSignInTest, BrowserThatCannotOpenLeavesTheAttemptWaiting) {
  // Makes the fake application fail to open the page.
  app_->open_error = "no handler for https";
  peer_->script("StartBrowserSignIn", Json::array({start_reply()}));
  kept_log().take();
  AccountStatus status = sign_in();
  std::string host(ACCOUNT_SITE);
  // Keeps only the part after the scheme, the form the notice shows.
  host = host.substr(host.find("://") + 3);
  AccountStatus expected = waiting_status();
  expected.notice = new_notice(NoticeTone::Error,
                               "Couldn't open your browser. Press Open the page "
                               "again, or open" +
                                   std::string(20, ' ') + host + " yourself.");
  EXPECT_EQ(status, expected);
  auto lines = kept_log().take();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(),
                "WARN tarnwick_launcher_lib: opening the browser failed: no handler for https"),
      lines.end());
  // The attempt stays pending, so the test cancels it and consumes its event to leave nothing
  // running.
  EXPECT_EQ(pending_attempt(), 1u);
  cancel();
  EXPECT_TRUE(account_event());
}

// A sign-in saved while SignOut is on its way stays.
TEST_F(BrowserSignInTest, SignOutKeepsASignInSavedMeanwhile) {
  // An older session on disk before sign-out starts.
  SessionFile old;
  old.api_base_url = peer_->base_url();
  old.refresh_token = "rt-old";
  ASSERT_TRUE(write_session_file(path_, old));
  Json slow = AccountPeer::message(Json::object());
  slow["delay_ms"] = 400;
  // Holds the SignOut reply for 400 ms so the file can change while the call is under way.
  peer_->script("SignOut", Json::array({slow}));
  auto signing_out = std::async(std::launch::async, [&] { return account_sign_out(*st_); });
  // Polls for up to 2 s until SignOut has reached the peer.
  for (int i = 0; i < 400 && calls_of("SignOut") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  SessionFile fresh = old;
  fresh.refresh_token = "rt-fresh";
  // A fresh session saved mid-call.
  ASSERT_TRUE(write_session_file(path_, fresh));
  auto answer = signing_out.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->state, AccountState::SignedOut);
  auto kept = load_session_file(path_);
  ASSERT_TRUE(kept && kept->has_value());
  // Sign-out still answers signed out, but the session saved during the call stays on disk.
  EXPECT_EQ((*kept)->refresh_token, "rt-fresh");

  // Without a usable file the file goes whatever it holds.
  testing::write_text(path_, "{not json");
  ASSERT_TRUE(account_sign_out(*st_));
  EXPECT_FALSE(std::filesystem::exists(path_));
}

}  // namespace
}  // namespace tw
