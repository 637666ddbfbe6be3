/*
 * Runs the HTTP client against a local test server that records every request and replays scripted
 * replies with pauses, stalls, truncation and redirects. Each test builds a client through
 * make_client and then calls one of two methods. fetch returns the whole body up to a cap, while
 * stream reports the head and each body piece to callbacks that return Flow::Continue or
 * Flow::Stop. Tests then check both the result and what the server saw. The redirect rule for
 * sensitive headers is also checked directly through url_origin and
 * redirect_keeps_sensitive_headers.
 */
#include "base/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/http_redirect.h"
#include "support/http_test_server.h"

namespace tw {
namespace {

using test::HttpTestServer;
using test::TestReply;
using test::TestRequest;

// Only the read timeout differs from launcher_http_settings. The timeout tests pass one second, so
// the server's four-second stalls exceed it while its 300 ms pauses do not.
std::shared_ptr<HttpClient> make_client(
    std::chrono::seconds read_timeout = std::chrono::seconds(30)) {
  HttpSettings settings = launcher_http_settings();
  settings.read_timeout = read_timeout;
  auto client = HttpClient::create(settings);
  EXPECT_TRUE(client.ok());
  return client.value();
}

// Only the URL is set, so method, headers and body keep their HttpRequest defaults, which reach
// the server as a GET.
HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

// The query string must reach the server and survive into effective_url, and content_length is 7
// for the seven-byte body. The request must carry no Accept-Encoding header.
TEST(HttpClient, FetchesBodyStatusAndLengthWithTheLauncherUserAgent) {
  HttpTestServer server;
  server.serve("/game-version.json", TestReply::text("{\"a\":1}", 200, "application/json"));
  auto response = make_client()->fetch(get(server.url("/game-version.json?x=1")), 1024);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->head.status, 200);
  EXPECT_EQ(response->body, "{\"a\":1}");
  EXPECT_EQ(response->head.content_length, 7u);
  EXPECT_EQ(response->head.effective_url, server.url("/game-version.json?x=1"));
  ASSERT_EQ(server.request_count(), 1u);
  TestRequest seen = server.requests()[0];
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.header("User-Agent"), "TarnwickLauncher/0.3.0");
  EXPECT_FALSE(seen.header("Accept-Encoding").has_value());
  bool saw_type = false;
  // Headers are name and value pairs, and the loop keeps the result for the last Content-Type it
  // meets.
  for (const auto& [name, value] : response->head.headers) {
    if (name == "Content-Type") saw_type = value == "application/json";
  }
  EXPECT_TRUE(saw_type);
}

// No route is served, so the test server answers 404 with the body not found. fetch still succeeds
// and leaves the status to the caller.
TEST(HttpClient, ErrorStatusIsAnAnswerNotAFailure) {
  HttpTestServer server;
  auto response = make_client()->fetch(get(server.url("/missing")), 1024);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->head.status, 404);
  EXPECT_EQ(response->body, "not found");
}

// 40000 bytes sent chunked in 10000-byte pieces 30 ms apart give at least four body callbacks. A
// chunked reply carries no length, so content_length is empty in the single head callback.
TEST(HttpClient, StreamsTheBodyPieceByPieceAndChunkedHasNoLength) {
  HttpTestServer server;
  TestReply reply = TestReply::text(std::string(40000, 'x'));
  reply.chunked = true;
  reply.piece_size = 10000;
  reply.piece_pause = std::chrono::milliseconds(30);
  server.serve("/big", reply);
  int heads = 0, chunks = 0;
  std::size_t bytes = 0;
  auto head = make_client()->stream(
      get(server.url("/big")),
      [&](const HttpHead& h) {
        ++heads;
        EXPECT_FALSE(h.content_length.has_value());
        return Flow::Continue;
      },
      [&](std::span<const char> piece) {
        ++chunks;
        bytes += piece.size();
        return Flow::Continue;
      });
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(heads, 1);
  EXPECT_GE(chunks, 4);
  EXPECT_EQ(bytes, 40000u);
}

// Returning Flow::Stop ends the transfer without an error. Stopping after the first body piece
// still yields the 200 head. Stopping at the head yields content_length 100000, and the body
// callback never runs.
TEST(HttpClient, CallbacksMayStopWithoutAnError) {
  HttpTestServer server;
  TestReply reply = TestReply::text(std::string(100000, 'y'));
  reply.piece_size = 1000;
  reply.piece_pause = std::chrono::milliseconds(5);
  server.serve("/big", reply);
  auto client = make_client();

  int chunks = 0;
  auto stopped_in_body = client->stream(
      get(server.url("/big")), [](const HttpHead&) { return Flow::Continue; },
      [&](std::span<const char>) {
        ++chunks;
        return Flow::Stop;
      });
  ASSERT_TRUE(stopped_in_body.ok()) << stopped_in_body.error();
  EXPECT_EQ(chunks, 1);
  EXPECT_EQ(stopped_in_body->status, 200);

  bool body_seen = false;
  auto stopped_at_head = client->stream(
      get(server.url("/big")), [](const HttpHead&) { return Flow::Stop; },
      [&](std::span<const char>) {
        body_seen = true;
        return Flow::Continue;
      });
  ASSERT_TRUE(stopped_at_head.ok()) << stopped_at_head.error();
  EXPECT_EQ(stopped_at_head->content_length, 100000u);
  EXPECT_FALSE(body_seen);
}

// With a limit of 100 the body holds 101 bytes, so a caller can tell an oversized body from one of
// exactly the limit. With the limit equal to the 5000-byte body, nothing extra is kept.
TEST(HttpClient, FetchKeepsOneByteMoreThanTheLimitSoTooLargeIsVisible) {
  HttpTestServer server;
  server.serve("/f", TestReply::text(std::string(5000, 'z')));
  auto client = make_client();
  auto limited = client->fetch(get(server.url("/f")), 100);
  ASSERT_TRUE(limited.ok()) << limited.error();
  EXPECT_EQ(limited->body.size(), 101u);
  auto exact = client->fetch(get(server.url("/f")), 5000);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact->body.size(), 5000u);
}

// The echo route returns the request body, so getting 200000 bytes back shows the large post was
// sent whole. Both posts carry an explicit Content-Length, 0 for the empty one, and neither
// carries an Expect header.
TEST(HttpClient, PostsEmptyAndNonEmptyBodiesWithoutExpect) {
  HttpTestServer server;
  server.route("/echo", [](const TestRequest& r) { return TestReply::text(r.body); });
  auto client = make_client();
  HttpRequest empty = get(server.url("/echo"));
  empty.method = HttpRequest::Method::Post;
  empty.headers = {{"Content-Type", "application/proto"}, {"Connect-Protocol-Version", "1"}};
  auto a = client->fetch(empty, 100);
  ASSERT_TRUE(a.ok()) << a.error();
  HttpRequest big = empty;
  big.body = std::string(200000, '\x01');
  auto b = client->fetch(big, 1 << 20);
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(b->body, big.body);

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("Content-Length"), "0");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/proto");
  EXPECT_EQ(seen[0].header("Connect-Protocol-Version"), "1");
  EXPECT_FALSE(seen[0].header("Expect").has_value());
  EXPECT_FALSE(seen[1].header("Expect").has_value());
  EXPECT_EQ(seen[1].header("Content-Length"), "200000");
}

// /r0 to /r10 each redirect to the next number. Starting at /r1 takes ten redirects to reach /r11,
// while starting at /r0 needs eleven and must fail.
TEST(HttpClient, FollowsAtMostTenRedirects) {
  HttpTestServer server;
  for (int i = 0; i < 11; ++i) {
    server.serve("/r" + std::to_string(i), TestReply::redirect(302, "/r" + std::to_string(i + 1)));
  }
  server.serve("/r11", TestReply::text("end"));
  auto client = make_client();
  auto ten = client->fetch(get(server.url("/r1")), 100);
  ASSERT_TRUE(ten.ok()) << ten.error();
  EXPECT_EQ(ten->body, "end");
  EXPECT_EQ(ten->head.effective_url, server.url("/r11"));
  auto eleven = client->fetch(get(server.url("/r0")), 100);
  ASSERT_FALSE(eleven.ok());
  EXPECT_NE(eleven.error().find("too many redirects"), std::string::npos) << eleven.error();
}

// One redirect leads to ftp and one to file, and each must make fetch fail rather than follow it.
TEST(HttpClient, RefusesRedirectsToOtherSchemes) {
  HttpTestServer server;
  server.serve("/ftp", TestReply::redirect(301, "ftp://127.0.0.1/file"));
  server.serve("/file", TestReply::redirect(301, "file:///etc/passwd"));
  auto client = make_client();
  for (const char* path : {"/ftp", "/file"}) {
    auto r = client->fetch(get(server.url(path)), 100);
    EXPECT_FALSE(r.ok()) << path;
  }
}

// On 303 the follow-up is a GET without the body, so the target echoes GET: with nothing after it.
// On 307 both method and body are kept.
TEST(HttpClient, PostBecomesGetOn303AndStaysPostOn307) {
  HttpTestServer server;
  server.serve("/see-other", TestReply::redirect(303, "/target"));
  server.serve("/temporary", TestReply::redirect(307, "/target"));
  server.route("/target",
               [](const TestRequest& r) { return TestReply::text(r.method + ":" + r.body); });
  auto client = make_client();
  HttpRequest post = get(server.url("/see-other"));
  post.method = HttpRequest::Method::Post;
  post.body = "payload";
  auto a = client->fetch(post, 100);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->body, "GET:");
  post.url = server.url("/temporary");
  auto b = client->fetch(post, 100);
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(b->body, "POST:payload");
}

// Only authorization is listed as sensitive, in lower case, yet the capitalized Authorization
// header is dropped. The landing route echoes both headers, with a dash for a missing one: a
// same-host redirect keeps both, while a move to the localhost name or to another port drops only
// Authorization.
TEST(HttpClient, SensitiveHeadersNeverFollowToAnotherHost) {
  HttpTestServer server;
  HttpTestServer other;
  server.serve("/same", TestReply::redirect(302, "/landing"));
  server.serve("/away", TestReply::redirect(302, server.localhost_url("/landing")));
  server.serve("/port", TestReply::redirect(302, other.url("/back")));
  // After leaving, the chain comes back to the first host: the header stays gone.
  other.serve("/back", TestReply::redirect(302, server.url("/landing")));
  server.route("/landing", [](const TestRequest& r) {
    return TestReply::text(r.header("Authorization").value_or("-") + "|" +
                           r.header("X-Other").value_or("-"));
  });
  auto client = make_client();
  auto ask = [&](const std::string& path) {
    HttpRequest request = get(server.url(path));
    request.headers = {{"Authorization", "Bearer secret"}, {"X-Other", "kept"}};
    request.sensitive_headers = {"authorization"};
    auto r = client->fetch(request, 100);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r->body : std::string();
  };
  EXPECT_EQ(ask("/same"), "Bearer secret|kept");
  EXPECT_EQ(ask("/away"), "-|kept");
  EXPECT_EQ(ask("/port"), "-|kept");
}

// The cases show that host letter case and an explicitly written default port make no difference.
// A different host or port drops the headers, and http to https keeps them only while the port
// stays 80. url_origin gives nothing for text that is not a URL.
TEST(HttpRedirect, SensitiveHeaderRule) {
  struct Case {
    const char* from;
    const char* to;
    bool keeps;
  } cases[] = {
      {"https://api.example.com/a", "https://api.example.com/b", true},
      {"https://api.example.com/a", "https://API.example.com:443/b", true},
      {"https://api.example.com/a", "http://api.example.com/b", false},
      {"http://api.example.com/a", "https://api.example.com:80/b", true},
      {"http://api.example.com/a", "https://api.example.com/b", false},  // port 80 to 443
      {"https://api.example.com/a", "https://cdn.example.com/b", false},
      {"https://api.example.com/a", "https://api.example.com:8443/b", false},
  };
  for (const auto& c : cases) {
    auto from = url_origin(c.from);
    auto to = url_origin(c.to);
    ASSERT_TRUE(from && to) << c.from << " " << c.to;
    EXPECT_EQ(redirect_keeps_sensitive_headers(*from, *to), c.keeps) << c.from << " -> " << c.to;
  }
  EXPECT_FALSE(url_origin("not a url").has_value());
}

// With a one-second read timeout, both fail with an error mentioning timed out: a body that halts
// for four seconds after 1000 of its 2000 bytes, and a head delayed four seconds.
TEST(HttpClient, ThirtySecondsWithoutDataRuleEndsAStalledTransfer) {
  HttpTestServer server;
  TestReply stalled = TestReply::text(std::string(2000, 'a'));
  stalled.stall_after = 1000;
  stalled.stall_for = std::chrono::milliseconds(4000);
  server.serve("/stall", stalled);
  TestReply late = TestReply::text("late");
  late.delay_head = std::chrono::milliseconds(4000);
  server.serve("/late", late);
  auto client = make_client(std::chrono::seconds(1));
  for (const char* path : {"/stall", "/late"}) {
    auto r = client->fetch(get(server.url(path)), 10000);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
  }
}

// A head whose lines trickle in (each well within the limit) or that never gets past interim
// "102 Processing" heads has the limit as a whole; the same head sent at once is fine.
TEST(HttpClient, TheResponseHeadHasTheReadTimeOutAsAWhole) {
  HttpTestServer server;
  TestReply dripping = TestReply::text("body");
  for (int i = 0; i < 10; ++i) dripping.headers.emplace_back("X-Line-" + std::to_string(i), "x");
  dripping.head_line_pause = std::chrono::milliseconds(300);  // 4 s in all, never 1 s idle
  server.serve("/dripping", dripping);
  TestReply processing = TestReply::text("body");
  // Ten interim heads with 150 ms pauses take longer than one second in all, although no single
  // gap reaches it.
  processing.interim_heads = 10;
  processing.head_line_pause = std::chrono::milliseconds(150);
  server.serve("/processing", processing);
  TestReply whole = dripping;
  whole.head_line_pause = std::chrono::milliseconds(0);
  server.serve("/whole", whole);
  auto client = make_client(std::chrono::seconds(1));
  for (const char* path : {"/dripping", "/processing"}) {
    auto r = client->fetch(get(server.url(path)), 100);
    ASSERT_FALSE(r.ok()) << path;
    // The error text is matched exactly, including the limit in seconds.
    EXPECT_EQ(r.error(), "operation timed out: no complete response head within 1 seconds");
  }
  auto r = client->fetch(get(server.url("/whole")), 100);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->body, "body");
}

// Unlike the head, the body has no overall limit; it succeeds as long as each gap stays below the
// read timeout.
TEST(HttpClient, NoLimitOnAWholeRequestWhileDataKeepsComing) {
  HttpTestServer server;
  TestReply slow = TestReply::text(std::string(10, 'b'));
  slow.piece_size = 1;
  slow.piece_pause = std::chrono::milliseconds(300);  // 3 s in all, never 1 s idle
  server.serve("/slow", slow);
  auto r = make_client(std::chrono::seconds(1))->fetch(get(server.url("/slow")), 100);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->body, std::string(10, 'b'));
}

// Three failures are checked. A connection is cut after 400 of 1000 bytes. A reply announces a
// Content-Length of 50 but sends five bytes and closes. A port is taken from a server destroyed at
// the end of the inner block. Each must be an error, and the last one must have a non-empty
// message.
TEST(HttpClient, TruncatedBodyAndRefusedConnectionAreErrors) {
  HttpTestServer server;
  TestReply cut = TestReply::text(std::string(1000, 'c'));
  cut.truncate_after = 400;
  server.serve("/cut", cut);
  TestReply lie = TestReply::text("short");
  lie.content_length = 50;
  lie.close_after = true;
  server.serve("/lie", lie);
  auto client = make_client();
  auto a = client->fetch(get(server.url("/cut")), 5000);
  EXPECT_FALSE(a.ok());
  auto b = client->fetch(get(server.url("/lie")), 5000);
  EXPECT_FALSE(b.ok());
  std::uint16_t closed_port;
  {
    HttpTestServer gone;
    closed_port = gone.port();
  }
  auto c = client->fetch(get("http://127.0.0.1:" + std::to_string(closed_port) + "/"), 100);
  ASSERT_FALSE(c.ok());
  EXPECT_FALSE(c.error().empty());
}

// Eight threads send 25 requests each through one shared client, 200 in all, and every body must
// echo its own target. The limit of 40 connections means at least five requests per connection on
// average.
TEST(HttpClient, SafeFromManyThreadsAndReusesConnections) {
  HttpTestServer server;
  server.route("/n", [](const TestRequest& r) { return TestReply::text(r.target); });
  auto client = make_client();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        std::string target = "/n?t=" + std::to_string(t) + "&i=" + std::to_string(i);
        auto r = client->fetch(get(server.url(target)), 100);
        if (r.ok() && r->body == target) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 200);
  EXPECT_LE(server.connection_count(), 40u);  // pooled, not one per request
}

// Known codes get their reason phrase after the number, while 599 has none and comes back as the
// number alone.
TEST(HttpClient, StatusWithReason) {
  EXPECT_EQ(status_with_reason(200), "200 OK");
  EXPECT_EQ(status_with_reason(404), "404 Not Found");
  EXPECT_EQ(status_with_reason(503), "503 Service Unavailable");
  EXPECT_EQ(status_with_reason(429), "429 Too Many Requests");
  EXPECT_EQ(status_with_reason(599), "599");
}

}  // namespace
}  // namespace tw
