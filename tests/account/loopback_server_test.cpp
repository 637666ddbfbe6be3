// The loopback return server against raw sockets that play the browser.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "account/loopback_server.h"
#include "account/loopback_socket.h"
#include "base/runtime.h"

namespace tw {
namespace {

using testing::browser_return;
using testing::RawConnection;

// The fixed head every server answer carries; expected_answer replaces {len} for each body, and
// the final empty line ends the head so the body follows directly.
const std::string kHeaders =
    "Content-Type: text/html; charset=utf-8\r\n"
    "Content-Length: {len}\r\n"
    "Cache-Control: no-store\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
    "Connection: close\r\n"
    "\r\n";

// Builds the exact bytes a server answer should have: status line, the header block with the
// body's byte count, then the body, so tests can compare whole answers byte for byte.
std::string expected_answer(const std::string& status, const std::string& body) {
  std::string headers = kHeaders;
  // Five is the length of "{len}", which kHeaders holds once, so a single replace is enough; for
  // "Bad request" it becomes 11.
  headers.replace(headers.find("{len}"), 5, std::to_string(body.size()));
  return "HTTP/1.1 " + status + "\r\n" + headers + body;
}

// Computed once at static initialisation and reused by every row that expects an error page.
const std::string kBadRequest = expected_answer("400 Bad Request", "Bad request");
const std::string kNotFound = expected_answer("404 Not Found", "Not found");

// Replaces every "{port}", searching from the start again after each replacement; decimal port
// digits never form a new placeholder, so the loop ends.
std::string with_port(std::string text, std::uint16_t port) {
  for (auto at = text.find("{port}"); at != std::string::npos; at = text.find("{port}"))
    text.replace(at, 6, std::to_string(port));
  return text;
}

// Each test gets its own server on its own port; server_ is optional so a test can pass custom
// limits to start() or close the server early with reset().
class LoopbackServerTest : public ::testing::Test {
 protected:
  // On failure the assertion reports the start error and returns from start() before emplace,
  // leaving server_ empty.
  void start(LoopbackLimits limits = {}) {
    auto started = LoopbackServer::start(runtime_.io(), limits);
    ASSERT_TRUE(started) << started.error();
    server_.emplace(std::move(*started));
  }
  // Valid only after start() has succeeded.
  std::uint16_t port() const { return server_->port(); }

  // The next return handed over, waiting up to five seconds.
  std::optional<LoopbackCallback> receive() {
    // Polls try_receive up to 1000 times with 5 ms pauses, about five seconds in all; any
    // alternative other than a LoopbackCallback is treated as nothing yet and polled again.
    for (int i = 0; i < 1000; ++i) {
      auto received = server_->try_receive();
      if (auto* callback = std::get_if<LoopbackCallback>(&received)) return std::move(*callback);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

  // Declared before server_, so the server is destroyed first and the runtime whose io() it was
  // started on outlives it.
  Runtime runtime_{1, 1};
  std::optional<LoopbackServer> server_;
};

TEST(LoopbackAnswers, BytesAndPages) {
  EXPECT_EQ(loopback_response_text("400 Bad Request", "Bad request"), kBadRequest);
  // Content-Length counts body bytes: "Bad request" is 11 and "Not found" is 9.
  EXPECT_NE(kBadRequest.find("Content-Length: 11\r\n"), std::string::npos);
  EXPECT_NE(kNotFound.find("Content-Length: 9\r\n"), std::string::npos);
  EXPECT_EQ(
      SIGNED_IN_PAGE,
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width, initial-scale=1\"><title>Signed in \xC2\xB7 "
      "Tarnwick</title></head><body style=\"font-family:system-ui,sans-serif;background:"
      "#120d09;color:#f1e6cf;text-align:center;padding:4rem 1rem\"><h1>You are signed in to "
      "the Tarnwick launcher</h1><p>You can close this tab.</p><p><a "
      "href=\"tarnwick://account\" style=\"color:#e0b65a\">Back to the launcher</a></p>"
      "</body></html>");
  EXPECT_EQ(
      NOT_SIGNED_IN_PAGE,
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width, initial-scale=1\"><title>Not signed in \xC2\xB7 "
      "Tarnwick</title></head><body style=\"font-family:system-ui,sans-serif;background:"
      "#120d09;color:#f1e6cf;text-align:center;padding:4rem 1rem\"><h1>The launcher was not "
      "signed in</h1><p>You can close this tab and start again from the launcher.</p><p><a "
      "href=\"tarnwick://account\" style=\"color:#e0b65a\">Back to the launcher</a></p>"
      "</body></html>");
}

TEST(LoopbackPeers, OnlyLoopbackAddresses) {
  const struct {
    const char* address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true}, {"127.255.3.4", true},    {"::1", true}, {"128.0.0.1", false},
      {"10.0.0.1", false}, {"0.0.0.0", false},       {"::", false}, {"::ffff:127.0.0.1", false},
      {"fe80::1", false},  {"192.168.1.127", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_loopback_peer(asio::ip::make_address(c.address)), c.loopback) << c.address;
}

// Values stay raw, with no percent or plus decoding, and keys match case-sensitively; any error
// key outranks code whatever their order, only the exact value "cancelled" maps to Cancelled, and
// an empty or bare error still yields Error. A later key of the same name wins, except that an
// empty code value leaves the earlier code in place.
TEST(LoopbackQuery, RawBytesAndPrecedence) {
  using Kind = CallbackResult::Kind;
  const struct {
    const char* query;
    CallbackResult expected;
  } cases[] = {
      {"code=abc", {Kind::Code, "abc"}},
      {"", {Kind::Error, "missing_code"}},
      {"foo=1", {Kind::Error, "missing_code"}},
      {"code=", {Kind::Error, "missing_code"}},
      {"code", {Kind::Error, "missing_code"}},
      {"&&", {Kind::Error, "missing_code"}},
      {"error=cancelled&code=x", {Kind::Cancelled, ""}},
      {"error=Cancelled", {Kind::Error, "Cancelled"}},
      {"code=x&error=", {Kind::Error, ""}},
      {"code=x&error", {Kind::Error, ""}},
      {"error=expired", {Kind::Error, "expired"}},
      {"code=a&code=b", {Kind::Code, "b"}},
      {"code=a&code=", {Kind::Code, "a"}},
      {"code=a%2Bb", {Kind::Code, "a%2Bb"}},
      {"code=a+b=c", {Kind::Code, "a+b=c"}},
      {"CODE=x", {Kind::Error, "missing_code"}},
      {"error=a&error=b", {Kind::Error, "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_callback_query(c.query), c.expected) << c.query;
}

// Each row: the request bytes ({port} replaced) and the answer, or none for a hand-over.
TEST_F(LoopbackServerTest, RequestsAndTheirAnswers) {
  // All rows share one server, but each opens a fresh connection, so one row's outcome cannot
  // depend on the previous one.
  start();
  const struct {
    const char* request;
    std::optional<std::string> answer;
  } rows[] = {
      {"GET /done?code=abc HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n", std::nullopt},
      {"GET /done?code=abc HTTP/1.1\r\nHost: LOCALHOST:{port}\r\n\r\n", std::nullopt},
      {"GET /done?code=abc HTTP/1.1\r\nX-A: 1\r\n Host\t:  127.0.0.1:{port} \r\n\r\n",
       std::nullopt},
      {"GET /done?code=abc HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n\r\n", std::nullopt},
      {"GET /done?code=abc HTTP/1.1 extra words\r\nHost: 127.0.0.1:{port}\r\n\r\n", std::nullopt},
      {"GET /done?code=abc HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", kBadRequest},
      {"GET /done?code=abc HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", kBadRequest},
      {"GET /done?code=abc HTTP/1.1\r\nHost: [::1]:{port}\r\n\r\n", kBadRequest},
      {"GET /done?code=abc HTTP/1.1\r\nHost: localhost.:{port}\r\n\r\n", kBadRequest},
      {"GET /done?code=abc HTTP/1.1\r\nHost: evil:{port}\r\nHost: 127.0.0.1:{port}\r\n\r\n",
       kBadRequest},
      {"GET /done?code=abc HTTP/1.1\r\nUser-Agent: x\r\n\r\n", kBadRequest},
      {"POST /done?code=abc HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n", kBadRequest},
      {"get /done?code=abc HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n", kBadRequest},
      {"GET /other HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n", kNotFound},
      {"GET /other HTTP/1.1\r\nHost: 127.0.0.2:{port}\r\n\r\n", kBadRequest},
      {"GET /done?code=abc HTTP/2\r\nHost: 127.0.0.1:{port}\r\n\r\n", kBadRequest},
      {"GET /done?code=abc http/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n", kBadRequest},
      {"GET /done?code=abc\r\nHost: 127.0.0.1:{port}\r\n\r\n", kBadRequest},
      {"GET /done/ HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n", kNotFound},
      {"GET /DONE HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n", kNotFound},
      {"GET http://127.0.0.1:{port}/done?code=abc HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n",
       kNotFound},
      {"GET /done?code=\xff HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n", kBadRequest},
      {"\r\n\r\n", kBadRequest},
  };
  for (const auto& row : rows) {
    const std::string request = with_port(row.request, port());
    RawConnection browser(port());
    ASSERT_TRUE(browser.connected());
    browser.send(request);
    // Error rows: the server writes its answer and closes, so read_to_end returns the full bytes.
    if (row.answer) {
      EXPECT_EQ(browser.read_to_end(), *row.answer) << request;
      continue;
    }
    // Hand-over rows: the server writes nothing itself, so the test must answer through the
    // handed-over connection before the browser sees any bytes.
    auto callback = receive();
    ASSERT_TRUE(callback) << request;
    EXPECT_EQ(callback->result, (CallbackResult{CallbackResult::Kind::Code, "abc"})) << request;
    // OK_STATUS with the signed-in page must produce the same bytes as expected_answer("200 OK",
    // ...), Content-Length included.
    ASSERT_TRUE(write_loopback_response(callback->connection, OK_STATUS, SIGNED_IN_PAGE));
    EXPECT_EQ(browser.read_to_end(), expected_answer("200 OK", std::string(SIGNED_IN_PAGE)));
  }
}

TEST_F(LoopbackServerTest, BrokenHeads) {
  start();
  {  // the stream ends before the blank line
    RawConnection browser(port());
    // The head lacks its closing empty line; end_sending half-closes the socket so the server sees
    // end of stream instead of waiting for more.
    browser.send(with_port("GET /done?code=abc HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n", port()));
    browser.end_sending();
    EXPECT_EQ(browser.read_to_end(), kBadRequest);
  }
  {  // more than 16384 bytes without the blank line, in many small writes
    RawConnection browser(port());
    browser.send("GET /done?code=");
    // 15 plus 20 × 1000 bytes is 20015, past the 16384-byte head limit, so the server answers 400
    // although no blank line ever arrives.
    for (int i = 0; i < 20; ++i) browser.send(std::string(1000, 'a'));
    EXPECT_EQ(browser.read_to_end(), kBadRequest);
  }
  {  // exactly at the limit the blank line still counts; a body after it is ignored
    RawConnection browser(port());
    std::string head = with_port("GET /done HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Pad: ", port());
    // Pads the head to 16380 bytes so that with the closing "\r\n\r\n" it is exactly 16384; the
    // path has no query, so the hand-over carries missing_code instead of an answer.
    head += std::string(16380 - head.size(), 'p');
    browser.send(head + "\r\n\r\nbody bytes");
    auto callback = receive();
    ASSERT_TRUE(callback);
    EXPECT_EQ(callback->result, (CallbackResult{CallbackResult::Kind::Error, "missing_code"}));
  }
}

TEST_F(LoopbackServerTest, HeadDeadlineClosesWithoutAnswer) {
  LoopbackLimits limits;
  // A short head deadline so the three stalled connections below are closed quickly.
  limits.head_deadline = std::chrono::milliseconds(200);
  start(limits);
  RawConnection silent(port());
  RawConnection bare_line_feeds(port());
  // Bare line feeds never form the CRLF empty line, so this head never ends and the deadline
  // closes it like the silent one.
  bare_line_feeds.send(with_port("GET /done?code=x HTTP/1.1\nHost: 127.0.0.1:{port}\n\n", port()));
  RawConnection trickle(port());
  trickle.send("GET /done?code=x HTTP/1.1\r\n");
  // An empty string, not nullopt, means the server closed within read_to_end's wait without
  // writing a byte.
  EXPECT_EQ(silent.read_to_end(), "");
  EXPECT_EQ(bare_line_feeds.read_to_end(), "");
  EXPECT_EQ(trickle.read_to_end(), "");
}

TEST_F(LoopbackServerTest, ConnectionsBeyondTheBoundAreClosedUnanswered) {
  LoopbackLimits limits;
  // A long deadline keeps the idle connections open for the whole test.
  limits.head_deadline = std::chrono::seconds(60);
  start(limits);
  std::vector<std::unique_ptr<RawConnection>> idle;
  // Fills every place the server allows with connections that send nothing.
  for (std::size_t i = 0; i < MAX_LOOPBACK_CONNECTIONS; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  RawConnection beyond(port());
  beyond.send(browser_return(port(), "/done?code=abc"));
  EXPECT_EQ(beyond.read_to_end(), "");  // closed at once, nothing written

  idle.front()->send(browser_return(port(), "/other"));
  EXPECT_EQ(idle.front()->read_to_end(), kNotFound);  // the first ones are still served
  idle.erase(idle.begin());
  // One place is free again once the answered connection is gone.
  std::optional<std::string> answer;
  // Retries because the freed place may open only after the server has finished with the closed
  // connection; each attempt before then is closed at once, up to 100 attempts, until one is
  // served with 404.
  for (int i = 0; i < 100 && answer != kNotFound; ++i) {
    RawConnection next(port());
    next.send(browser_return(port(), "/other"));
    answer = next.read_to_end();
  }
  EXPECT_EQ(answer, kNotFound);
}

TEST_F(LoopbackServerTest, ClosingStopsAcceptingAndDropsQueuedReturns) {
  start();
  // Kept because port() cannot be called once server_ is reset.
  const std::uint16_t closed_port = port();
  std::vector<std::unique_ptr<RawConnection>> returns;
  for (int i = 0; i < 6; ++i) {  // four fit the channel, two wait in their send
    returns.push_back(std::make_unique<RawConnection>(port()));
    returns.back()->send(browser_return(port(), "/done?code=c" + std::to_string(i)));
  }
  // Only the first return is taken out, and its connection stays held by the test.
  auto first = receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->result.kind, CallbackResult::Kind::Code);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the rest reach the channel
  // Destroying the server closes the listener and drops every return still queued or still waiting
  // to enter the channel.
  server_.reset();
  RawConnection late(closed_port);
  EXPECT_FALSE(late.connected());
  int unanswered = 0;
  for (auto& r : returns) {
    // nullopt would mean the connection stayed open past 500 ms; an empty string means it was
    // closed without an answer.
    auto bytes = r->read_to_end(std::chrono::milliseconds(500));
    if (bytes && bytes->empty()) ++unanswered;
  }
  EXPECT_EQ(unanswered, 5);  // all but the first, which is still held here
  // The held connection still works after the server is gone, so a return already taken can be
  // answered independently of the server.
  ASSERT_TRUE(write_loopback_response(first->connection, OK_STATUS, NOT_SIGNED_IN_PAGE));
}

}  // namespace
}  // namespace tw
