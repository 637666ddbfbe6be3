/*
 * Tests fetch_game_manifest against a local HTTP test server. A successful fetch replaces the
 * manifest cached in AppState and logs a summary. Each failure in the table keeps the cache,
 * returns an error text and logs it once as a warning. SetUp builds the client from the launcher's
 * HTTP settings and points the manifest URL at the server, and each test registers the reply for
 * that path before fetching.
 */
#include <gtest/gtest.h>

#include "manifest/capture_log.h"
#include "manifest/manifest.h"
#include "support/http_test_server.h"

namespace tw {
namespace {

using test::CaptureLog;
using test::HttpTestServer;
using test::TestReply;

// A valid manifest listing windows before linux, so the success log shows the platforms sorted.
constexpr const char* kGood =
    R"({"schema_version":1,"version":"1.4.0","protocol_version":3,"platforms":{)"
    R"("windows-x86_64":["https://x/w.zip","ab",1,"s"],"linux-x86_64":["https://x/l.tgz","ab",1,"s"]}})";

class Fetch : public ::testing::Test {
 protected:
  void SetUp() override {
    CaptureLog::get().clear();
    auto http = HttpClient::create(launcher_http_settings());
    ASSERT_TRUE(http.ok()) << http.error();
    st.http = *http;
    st.manifest_url = server.url("/game-version.json");
  }
  void serve(TestReply reply) { server.serve("/game-version.json", std::move(reply)); }
  std::string fetch_error() {
    auto m = fetch_game_manifest(st);
    return m ? "(fetched)" : m.error();
  }

  HttpTestServer server;
  AppState st;
};

// The cache first holds a higher version; the request must be a GET sent with Cache-Control:
// no-cache.
TEST_F(Fetch, SuccessLogsAndReplacesTheCache) {
  st.manifest.set(GameManifest{1, "9.9.9", {}, {}, {}, {}});
  serve(TestReply::text(kGood, 200, "application/json"));
  auto m = fetch_game_manifest(st);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->version, "1.4.0");
  // An older version still replaces the cache.
  EXPECT_EQ(st.manifest.get(), *m);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
  EXPECT_EQ(CaptureLog::get().messages(log::Level::Info, log::kLib),
            std::vector<std::string>{"game manifest: version 1.4.0 (protocol Some(3)), platforms "
                                     "[\"linux-x86_64\", \"windows-x86_64\"]"});
}

// Protocol and platforms are optional and are logged as None and an empty list.
TEST_F(Fetch, NoProtocolNoPlatforms) {
  serve(TestReply::text(R"({"schema_version":1,"version":"2.0.0"})"));
  ASSERT_TRUE(fetch_game_manifest(st).ok());
  EXPECT_EQ(CaptureLog::get().messages(log::Level::Info, log::kLib),
            std::vector<std::string>{"game manifest: version 2.0.0 (protocol None), platforms []"});
}

TEST_F(Fetch, FailuresKeepTheCacheAndLogOnce) {
  std::string big(MANIFEST_MAX_BYTES + 1, ' ');
  struct Case {
    TestReply reply;
    std::string text;  // exact, or a prefix when it ends with ": "
  };
  TestReply lying = TestReply::text("{}");
  lying.content_length = MANIFEST_MAX_BYTES + 1;  // declared only; nothing of it is read
  // A body over the limit must be cut off even without Content-Length when closing the connection
  // ends it, and when it is chunked in 64 KiB pieces.
  TestReply unsized = TestReply::text(big);
  unsized.send_content_length = false;
  unsized.close_after = true;
  TestReply chunked = TestReply::text(big);
  chunked.chunked = true;
  chunked.piece_size = 65536;
  // A reply cut after 10 bytes surfaces as a network error, not as a JSON error.
  TestReply cut = TestReply::text(kGood);
  cut.truncate_after = 10;
  // Schema 0 gets the same "newer than" text as schema 2, so any schema other than 1 is refused
  // with that message.
  const std::vector<Case> cases = {
      {TestReply::error(404, "gone"), "server answered HTTP 404"},
      {TestReply::error(500), "server answered HTTP 500"},
      {TestReply::text("", 204), "game manifest is not valid JSON: "},
      {lying, "game manifest is too large"},
      {TestReply::text(big), "game manifest is too large"},
      {unsized, "game manifest is too large"},
      {chunked, "game manifest is too large"},
      {cut, "network error: "},
      {TestReply::text(R"({"schema_version":1,"version":"1.0.0","version":"1.0.0"})"),
       "game manifest is not valid JSON: duplicate field `version`"},
      {TestReply::text(R"({"schema_version":0,"version":"1.0.0"})"),
       "game manifest schema 0 is newer than this launcher supports (1); please update the "
       "launcher"},
      {TestReply::text(R"({"schema_version":2,"version":"1.0.0"})"),
       "game manifest schema 2 is newer than this launcher supports (1); please update the "
       "launcher"},
      {TestReply::text(R"({"schema_version":1,"version":"1.0"})"), "invalid version 1.0: "},
      {TestReply::text(R"({"schema_version":1,"version":"1.0.0"} trailing)"),
       "game manifest is not valid JSON: "},
  };
  // The log and cache are reset for each case. The single warning wraps the returned error with
  // the manifest URL, and no Info summary may appear.
  const GameManifest cached{1, "0.1.0", {}, {}, {}, {}};
  for (const auto& c : cases) {
    CaptureLog::get().clear();
    st.manifest.set(cached);
    serve(c.reply);
    std::string error = fetch_error();
    if (c.text.ends_with(": ")) {
      EXPECT_TRUE(error.starts_with(c.text) && error.size() > c.text.size())
          << c.text << " -> " << error;
    } else {
      EXPECT_EQ(error, c.text);
    }
    EXPECT_EQ(st.manifest.get(), cached);
    EXPECT_EQ(
        CaptureLog::get().messages(log::Level::Warn, log::kLib),
        std::vector<std::string>{"game manifest check failed (" + st.manifest_url + "): " + error});
    EXPECT_TRUE(CaptureLog::get().messages(log::Level::Info, log::kLib).empty());
  }
}

// The limit is inclusive. A body of exactly MANIFEST_MAX_BYTES, JSON padded with spaces, parses
// with a Content-Length and when ended by closing.
TEST_F(Fetch, BodyOfExactlyTheLimitIsParsed) {
  std::string doc = R"({"schema_version":1,"version":"1.0.0"})";
  std::string body = doc + std::string(MANIFEST_MAX_BYTES - doc.size(), ' ');
  ASSERT_EQ(body.size(), MANIFEST_MAX_BYTES);
  for (bool with_length : {true, false}) {
    TestReply reply = TestReply::text(body);
    reply.send_content_length = with_length;
    reply.close_after = !with_length;
    serve(reply);
    auto m = fetch_game_manifest(st);
    EXPECT_TRUE(m.ok()) << (m ? "" : m.error());
  }
}

// Forty heads 150 ms apart keep data flowing for about 6 seconds. The check fails with this text
// only if the 1-second timeout bounds the whole response head rather than each read.
TEST_F(Fetch, AHeadThatNeverFinishesEndsTheCheck) {
  HttpSettings settings = launcher_http_settings();
  settings.read_timeout = std::chrono::seconds(1);
  st.http = HttpClient::create(settings).value();
  TestReply reply = TestReply::text(kGood);
  reply.interim_heads = 40;  // "102 Processing" for 6 s, each line well within the limit
  reply.head_line_pause = std::chrono::milliseconds(150);
  serve(reply);
  EXPECT_EQ(fetch_error(),
            "network error: operation timed out: no complete response head within 1 seconds");
}

// Port 1 on loopback is expected to refuse the connection, which must be reported as a network
// error.
TEST_F(Fetch, UnreachableServerIsANetworkError) {
  st.manifest_url = "http://127.0.0.1:1/game-version.json";
  EXPECT_TRUE(fetch_error().starts_with("network error: "));
}

}  // namespace
}  // namespace tw
