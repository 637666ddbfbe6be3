#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (an ephemeral port) for tests: serves fixtures, and on
// request lies about Content-Length, truncates, redirects, stalls, delays and answers errors.
// One thread per connection; keep-alive is honoured. Every request is recorded.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tw::test {

using TestHeaders = std::vector<std::pair<std::string, std::string>>;

struct TestRequest {
  std::string method;
  std::string target;  // as sent, query included
  std::string path;    // the target without its query
  TestHeaders headers;
  std::string body;
  // The value of the first header of this name (ASCII case ignored), or none.
  std::optional<std::string> header(std::string_view name) const;
};

struct TestReply {
  int status = 200;
  std::string reason;  // empty: the standard phrase
  TestHeaders headers;
  std::string body;
  // Content-Length to declare; none: the body's size. Ignored when chunked.
  std::optional<std::uint64_t> content_length;
  bool send_content_length = true;
  bool chunked = false;  // Transfer-Encoding: chunked, one chunk per piece below
  // The body goes out in pieces of this size (0: all at once) with a pause after each.
  std::size_t piece_size = 0;
  std::chrono::milliseconds piece_pause{0};
  std::chrono::milliseconds delay_head{0};  // pause before anything is sent
  // The head drips: this many "102 Processing" heads come first, and every line of every head
  // goes out on its own with this pause after it.
  int interim_heads = 0;
  std::chrono::milliseconds head_line_pause{0};
  std::optional<std::size_t> truncate_after;  // close after this many body bytes
  // After this many body bytes, pause this long (a stalled transfer), then go on.
  std::optional<std::size_t> stall_after;
  std::chrono::milliseconds stall_for{0};
  bool close_without_answer = false;  // read the request, then close the connection
  std::optional<std::string> raw;     // send exactly these bytes instead of a reply
  bool close_after = false;           // close the connection after this reply

  static TestReply text(std::string body, int status = 200,
                        std::string content_type = "text/plain");
  static TestReply redirect(int status, std::string location);
  static TestReply error(int status, std::string body = {});
};

class HttpTestServer {
 public:
  using Handler = std::function<TestReply(const TestRequest&)>;

  HttpTestServer();  // listens at once
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // Answers requests whose path equals path exactly (query ignored). Later calls replace.
  void route(std::string path, Handler handler);
  // Serves the same reply for a path.
  void serve(std::string path, TestReply reply);
  // Requests of paths without a route; the default answers 404.
  void fallback(Handler handler);

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}" followed by path.
  std::string url(std::string_view path = "/") const;
  // "http://localhost:{port}" followed by path: the same server under another host name.
  std::string localhost_url(std::string_view path = "/") const;

  std::vector<TestRequest> requests() const;
  std::size_t request_count() const;
  std::size_t connection_count() const;

 private:
  void accept_loop();
  void serve_connection(int fd);
  bool pause(std::chrono::milliseconds time);  // false when the server is stopping
  TestReply answer(const TestRequest& request);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::map<std::string, Handler> routes_;
  Handler fallback_;
  std::vector<TestRequest> requests_;
  std::vector<int> connections_;
  std::size_t connection_total_ = 0;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace tw::test
