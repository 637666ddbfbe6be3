// The client against a real Connect server on 127.0.0.1.
#include <gtest/gtest.h>

#include <memory>

#include "base/http_client.h"
#include "client/api_client.h"
#include "peers/account_peer.h"
#include "support/http_test_server.h"

namespace tw {
namespace {

using testing::AccountPeer;

// Fixture sharing one AccountPeer and one HttpClient across the whole suite; both are static so
// the suite-level hooks can build and free them, and SetUp resets the peer before each test, which
// is what lets tests count recorded requests from zero.
class ApiClientTest : public ::testing::Test {
 protected:
  // Runs once before the first test; value() assumes HttpClient::create accepted the launcher
  // settings, so every later client() call borrows this same shared client and its connection
  // pool.
  static void SetUpTestSuite() {
    peer_ = new AccountPeer();
    HttpSettings settings = launcher_http_settings();
    settings.read_timeout = std::chrono::seconds(1);  // so that a silent peer ends quickly
    http_ = HttpClient::create(settings).value();
  }
  // Runs once after the last test: frees the peer and drops the suite's reference to the shared
  // client.
  static void TearDownTestSuite() {
    delete peer_;
    http_.reset();
  }
  void SetUp() override { peer_->reset(); }

  // An empty base stands for the peer's own URL, so client() reaches the peer while client(x) aims
  // at x as given; for example client("///") is accepted and trims to an empty base. value()
  // assumes create succeeds for that base.
  ApiClient client(std::string base = {}) {
    return ApiClient::create(http_, base.empty() ? peer_->base_url() : base).value();
  }

  static AccountPeer* peer_;
  static std::shared_ptr<HttpClient> http_;
};
AccountPeer* ApiClientTest::peer_ = nullptr;
std::shared_ptr<HttpClient> ApiClientTest::http_;

TEST_F(ApiClientTest, CreateKeepsTheBaseWithoutTrailingSlashes) {
  EXPECT_EQ(client("https://api.example//").base_url(), "https://api.example");
  EXPECT_EQ(client("///").base_url(), "");
  EXPECT_FALSE(ApiClient::create(nullptr, "x"));
  EXPECT_FALSE(client().has_token());
  EXPECT_TRUE(client().with_token("t").has_token());
}

// Two answers are scripted for GetMe and consumed in order: the first by the tokenless call, the
// second, an empty message, by the call with a token, which then reports no account. The base
// carries extra slashes to show they never reach the request path.
TEST_F(ApiClientTest, SendsTheConnectHeadersAndTheBearerOnlyWithAToken) {
  peer_->script("GetMe", Json::array({AccountPeer::message({{"account", {{"tag", "1"}}}}),
                                      AccountPeer::message(Json::object())}));
  auto base = client(peer_->base_url() + "//");
  ASSERT_TRUE(base.get_me());
  // with_token yields a separate client and base stays tokenless, which is why only the second
  // recorded call carries Authorization.
  auto with = base.with_token("secret-token");
  auto me = with.get_me();
  ASSERT_TRUE(me) << format_api_error(me.error());
  EXPECT_FALSE(me->account);

  // Both calls share method, path and Connect headers; content-length 0 shows the GetMe request
  // body is empty.
  Json calls = peer_->requests();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) {
    EXPECT_EQ(call["http_method"], "POST");
    EXPECT_EQ(call["path"], "/tarnwick.api.v1.AccountService/GetMe");
    EXPECT_EQ(call["headers"]["content-type"], "application/proto");
    EXPECT_EQ(call["headers"]["connect-protocol-version"], "1");
    EXPECT_EQ(call["headers"]["content-length"], "0");
    EXPECT_EQ(call["headers"]["user-agent"], "TarnwickLauncher/0.3.0");
  }
  EXPECT_FALSE(calls[0]["headers"].contains("authorization"));
  EXPECT_EQ(calls[1]["headers"]["authorization"], "Bearer secret-token");
  // Content-Type, then Connect-Protocol-Version, then Authorization.
  std::vector<std::string> order;
  // raw_headers keeps header names as sent, in sending order and spelling, so the order checks
  // below look for the capitalised names.
  for (const auto& h : calls[1]["raw_headers"]) order.push_back(h.get<std::string>());
  // Index of a header name in the sent order; a name that is absent gives order.size().
  auto pos = [&](const char* name) {
    return std::find(order.begin(), order.end(), name) - order.begin();
  };
  EXPECT_LT(pos("Content-Type"), pos("Connect-Protocol-Version"));
  EXPECT_LT(pos("Connect-Protocol-Version"), pos("Authorization"));
}

// One scripted answer per method, then each method is called once in this order: GetJoinTicket,
// SignOut, StartBrowserSignIn, FinishBrowserSignIn, which is why the two sign-in requests sit at
// calls[2] and calls[3].
TEST_F(ApiClientTest, EveryMethodRoundTrips) {
  // The ticket travels base64-encoded in the peer's JSON and comes back as raw bytes; the seconds
  // value is a JSON string yet decodes to an integer.
  peer_->script("GetJoinTicket",
                Json::array({AccountPeer::message(
                    {{"joinTicket", {{"ticket", testing::base64("\x01\x02")}, {"keyId", "k"}}},
                     {"refreshExpiresAt", {{"seconds", "1900000000"}}}})}));
  peer_->script("SignOut", Json::array({AccountPeer::message(Json::object())}));
  peer_->script("StartBrowserSignIn",
                Json::array({AccountPeer::message({{"requestId", "r"}, {"url", "https://x/y"}})}));
  peer_->script("FinishBrowserSignIn",
                Json::array({AccountPeer::message(
                    {{"session",
                      {{"refreshToken", "rt"},
                       {"account", {{"displayName", "Ann"}, {"entitlements", {"full_game"}}}}}},
                     {"newAccount", true}})}));
  auto c = client();
  auto jt = c.with_token("t").get_join_ticket();
  ASSERT_TRUE(jt) << format_api_error(jt.error());
  EXPECT_EQ(jt->join_ticket->ticket, "\x01\x02");
  EXPECT_EQ(jt->join_ticket->key_id, "k");
  EXPECT_EQ(jt->refresh_expires_at->seconds, 1'900'000'000);
  EXPECT_TRUE(c.with_token("t").sign_out());
  // Arguments are positional: client name, loopback port, code challenge, intent, matching the
  // camelCase fields the peer records at calls[2].
  auto start = c.start_browser_sign_in({"Launcher on Linux", 4242, std::string(43, 'c'), 2});
  ASSERT_TRUE(start) << format_api_error(start.error());
  EXPECT_EQ(start->url, "https://x/y");
  auto finish = c.finish_browser_sign_in({"the-code", std::string(43, 'v')});
  ASSERT_TRUE(finish) << format_api_error(finish.error());
  EXPECT_TRUE(finish->new_account);
  EXPECT_EQ(finish->session->account->display_name, "Ann");
  EXPECT_EQ(finish->session->account->entitlements, std::vector<std::string>{"full_game"});

  Json calls = peer_->requests();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2]["request"], Json({{"clientName", "Launcher on Linux"},
                                       {"loopbackPort", 4242},
                                       {"codeChallenge", std::string(43, 'c')},
                                       {"intent", 2}}));
  EXPECT_EQ(calls[3]["request"],
            Json({{"code", "the-code"}, {"codeVerifier", std::string(43, 'v')}}));
  // start_browser_sign_in is called on c itself, not on a with_token copy, so no bearer goes with
  // it even after the token calls above.
  EXPECT_FALSE(calls[2]["headers"].contains("authorization"));
}

// wires lists the Connect codes in the enum's order, so casting i to ErrorCode gives the expected
// code; each scripted error is consumed by one get_me and its message passes through unchanged,
// e.g. the sixth call yields AlreadyExists with "why: already_exists".
TEST_F(ApiClientTest, EveryConnectCodeFromTheServer) {
  const char* wires[] = {"canceled",
                         "unknown",
                         "invalid_argument",
                         "deadline_exceeded",
                         "not_found",
                         "already_exists",
                         "permission_denied",
                         "resource_exhausted",
                         "failed_precondition",
                         "aborted",
                         "out_of_range",
                         "unimplemented",
                         "internal",
                         "unavailable",
                         "data_loss",
                         "unauthenticated"};
  Json answers = Json::array();
  for (const char* w : wires) answers.push_back(AccountPeer::error(w, std::string("why: ") + w));
  peer_->script("GetMe", answers);
  auto c = client().with_token("t");
  for (int i = 0; i < 16; ++i) {
    auto r = c.get_me();
    ASSERT_FALSE(r) << wires[i];
    EXPECT_EQ(r.error(), (ApiError{static_cast<ErrorCode>(i), std::string("why: ") + wires[i]}));
  }
}

// One row of the reply table: a label for failure output, the answer the peer sends, whether the
// call should succeed, and the expected error.
struct ReplyCase {
  const char* what;
  Json answer;
  bool ok;
  ApiError error;  // when not ok; an empty message means "starts with decode reply: "
};

// The rows show the reply rule: a 200 body goes to the protobuf decoder, so bad bytes and even
// HTML fail as Internal with the decode prefix; 204 and 201 give Unknown "HTTP n"; on other
// statuses a well-formed error body with a known code wins whatever the status, while an empty,
// null or duplicated code or trailing text falls back to the status map. "cancelled" parses but
// names no code, giving Unknown with no message. The 300 ms delay stays under the fixture's 1 s
// read timeout.
std::vector<ReplyCase> reply_table() {
  using namespace std::string_literals;
  const std::string html = "<html><body>Bad gateway</body></html>";
  std::vector<ReplyCase> t = {
      {"200 empty", AccountPeer::raw(200, ""), true, {}},
      {"200 bad protobuf", AccountPeer::raw(200, "\x0a\x05\x01"), false, {ErrorCode::Internal, ""}},
      {"200 known field of the wrong wire type",
       AccountPeer::raw(200, "\x08\x01"),
       false,
       {ErrorCode::Internal, ""}},
      {"200 html",
       AccountPeer::raw(200, html, {{"Content-Type", "text/html"}}),
       false,
       {ErrorCode::Internal, ""}},
      {"204", AccountPeer::raw(204, ""), false, {ErrorCode::Unknown, "HTTP 204"}},
      {"201 with a body",
       AccountPeer::raw(201, "\x0a\x00"s),
       false,
       {ErrorCode::Unknown, "HTTP 201"}},
      {"500 internal body",
       AccountPeer::raw(500, R"({"code":"internal","message":"boom"})"),
       false,
       {ErrorCode::Internal, "boom"}},
      {"404 internal body",
       AccountPeer::raw(404, R"({"code":"internal","message":"boom"})"),
       false,
       {ErrorCode::Internal, "boom"}},
      {"503 html", AccountPeer::raw(503, html), false, {ErrorCode::Unavailable, "HTTP 503"}},
      {"404 empty", AccountPeer::raw(404, ""), false, {ErrorCode::Unimplemented, "HTTP 404"}},
      {"402", AccountPeer::raw(402, ""), false, {ErrorCode::Unknown, "HTTP 402"}},
      {"400", AccountPeer::raw(400, ""), false, {ErrorCode::Internal, "HTTP 400"}},
      {"401", AccountPeer::raw(401, ""), false, {ErrorCode::Unauthenticated, "HTTP 401"}},
      {"403", AccountPeer::raw(403, ""), false, {ErrorCode::PermissionDenied, "HTTP 403"}},
      {"429", AccountPeer::raw(429, ""), false, {ErrorCode::Unavailable, "HTTP 429"}},
      {"500", AccountPeer::raw(500, "oops"), false, {ErrorCode::Unknown, "HTTP 500"}},
      {"501", AccountPeer::raw(501, ""), false, {ErrorCode::Unknown, "HTTP 501"}},
      {"502", AccountPeer::raw(502, ""), false, {ErrorCode::Unavailable, "HTTP 502"}},
      {"504", AccountPeer::raw(504, ""), false, {ErrorCode::Unavailable, "HTTP 504"}},
      {"empty code",
       AccountPeer::raw(401, R"({"code":"","message":"x"})"),
       false,
       {ErrorCode::Unauthenticated, "HTTP 401"}},
      {"cancelled",
       AccountPeer::raw(500, R"({"code":"cancelled"})"),
       false,
       {ErrorCode::Unknown, ""}},
      {"null code",
       AccountPeer::raw(403, R"({"code":null,"message":"x"})"),
       false,
       {ErrorCode::PermissionDenied, "HTTP 403"}},
      {"code twice",
       AccountPeer::raw(502, R"({"code":"internal","code":"internal"})"),
       false,
       {ErrorCode::Unavailable, "HTTP 502"}},
      {"trailing garbage",
       AccountPeer::raw(404, R"({"code":"internal"}x)"),
       false,
       {ErrorCode::Unimplemented, "HTTP 404"}},
      {"connect error",
       AccountPeer::error("unauthenticated", "session_invalid: gone"),
       false,
       {ErrorCode::Unauthenticated, "session_invalid: gone"}},
      {"delayed answer", Json{{"message", Json::object()}, {"delay_ms", 300}}, true, {}},
  };
  return t;
}

// Scripts the whole table as one answer list for method, then calls once per row so the n-th call
// meets the n-th answer; a mismatch in success returns from this helper, ending the run for that
// method.
template <class Call>
void run_reply_table(AccountPeer& peer, const char* method, Call call) {
  auto table = reply_table();
  Json answers = Json::array();
  for (const auto& c : table) answers.push_back(c.answer);
  peer.script(method, answers);
  for (const auto& c : table) {
    auto r = call();
    ASSERT_EQ(r.ok(), c.ok) << method << ": " << c.what
                            << (r.ok() ? std::string() : ": " + format_api_error(r.error()));
    if (c.ok) continue;
    EXPECT_EQ(r.error().code, c.error.code) << method << ": " << c.what;
    // Decode failures are checked only by their "decode reply: " prefix, since the rest of the
    // text depends on the bytes.
    if (c.error.code == ErrorCode::Internal && c.error.message.empty())
      EXPECT_EQ(r.error().message.rfind("decode reply: ", 0), 0u) << r.error().message;
    else
      EXPECT_EQ(r.error().message, c.error.message) << method << ": " << c.what;
  }
}

// After the network rows, read_get_join_ticket_reply is called directly to pin the full error
// path: outer message and field, then inner message and field, then the wire-type complaint.
TEST_F(ApiClientTest, StatusTableOfGetJoinTicket) {
  auto c = client().with_token("t");
  run_reply_table(*peer_, "GetJoinTicket", [&] { return c.get_join_ticket(); });
  auto bad = read_get_join_ticket_reply(200, "\x0a\x02\x18\x05");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "decode reply: GetJoinTicketResponse.join_ticket: SignedJoinTicket.key_id: wire type "
            "varint where length-delimited is expected");
}

TEST_F(ApiClientTest, StatusTableOfGetMe) {
  auto c = client().with_token("t");
  run_reply_table(*peer_, "GetMe", [&] { return c.get_me(); });
}

// A cut connection and a silent server must both end as Unavailable with some message; reset
// clears the previous scenario's leftover script first, and the silent case ends through the
// fixture's 1 s read timeout.
TEST_F(ApiClientTest, TransportFailuresAreUnavailable) {
  auto c = client().with_token("t");
  // libcurl may retry once on a fresh connection when a reused one is cut, so script the cut twice.
  for (const auto& [what, answer] : {std::pair{"cut connection", Json{{"close", true}}},
                                     std::pair{"silent server", Json{{"silence", true}}}}) {
    peer_->reset();
    peer_->script("GetMe", Json::array({answer, answer}));
    auto r = c.get_me();
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error().code, ErrorCode::Unavailable)
        << what << ": " << format_api_error(r.error());
    EXPECT_FALSE(r.error().message.empty()) << what;
  }
  // A port nobody listens on: the peer's port after the peer has gone is not reliable, so use
  // port 1 on the loopback address, which only root could serve.
  auto refused = client("http://127.0.0.1:1").get_me();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::Unavailable);
  // An unparsable base is reported as Unavailable too, not as a separate error code.
  auto bad_url = client("not a url at all").get_me();
  ASSERT_FALSE(bad_url);
  EXPECT_EQ(bad_url.error().code, ErrorCode::Unavailable);
}

TEST_F(ApiClientTest, BearerTokenDoesNotFollowARedirectToAnotherHost) {
  std::string elsewhere =
      "http://localhost:" + std::to_string(peer_->port()) + "/tarnwick.api.v1.AccountService/GetMe";
  peer_->script("GetMe", Json::array({AccountPeer::raw(307, "", {{"Location", elsewhere}}),
                                      AccountPeer::message({{"account", {{"tag", "9"}}}})}));
  auto r = client().with_token("secret-token").get_me();
  Json calls = peer_->requests();
  ASSERT_EQ(calls.size(), 2u) << calls.dump();
  EXPECT_EQ(calls[0]["headers"]["authorization"], "Bearer secret-token");
  EXPECT_FALSE(calls[1]["headers"].contains("authorization")) << calls[1].dump();
  EXPECT_EQ(calls[1]["headers"]["host"], "localhost:" + std::to_string(peer_->port()));
  ASSERT_TRUE(r) << format_api_error(r.error());
}

// A server that drops a kept-alive connection under the next request: libcurl would send that
// request again on a new connection, but an account call reaches the server at most once.
TEST_F(ApiClientTest, EveryCallReachesTheServerAtMostOnce) {
  // answered++ is a post-increment, so the first request gets a normal reply and every later one,
  // including any resend, is dropped without an answer.
  test::HttpTestServer server;
  std::size_t answered = 0;
  auto drop_all_but_the_first = [&](const test::TestRequest&) {
    test::TestReply reply;
    if (answered++ > 0) reply.close_without_answer = true;
    return reply;
  };
  server.fallback(drop_all_but_the_first);
  // A plain request leaves a kept-alive connection to the same server in the shared pool.
  HttpRequest warm;
  warm.url = server.url("/warm");
  ASSERT_TRUE(http_->fetch(warm, 1024));
  ASSERT_EQ(server.request_count(), 1u);

  // Every call below therefore fails; the request count must grow by exactly one per call, which
  // it would not if a dropped request were sent again.
  auto api = client(server.url("/"));
  const struct {
    const char* method;
    std::function<bool()> call;
  } calls[] = {
      {"SignOut", [&] { return api.with_token("t").sign_out().ok(); }},
      {"GetJoinTicket", [&] { return api.with_token("t").get_join_ticket().ok(); }},
      {"GetMe", [&] { return api.with_token("t").get_me().ok(); }},
      {"StartBrowserSignIn", [&] { return api.start_browser_sign_in({}).ok(); }},
      {"FinishBrowserSignIn",
       [&] {
         return api.finish_browser_sign_in({"code", "v"}).ok();
       }},
  };
  for (const auto& c : calls) {
    const std::size_t before = server.request_count();
    EXPECT_FALSE(c.call()) << c.method;
    EXPECT_EQ(server.request_count(), before + 1) << c.method;
  }
}

}  // namespace
}  // namespace tw
