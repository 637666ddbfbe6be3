#pragma once
// The loopback return server of one browser sign-in: a small HTTP/1.1 server on 127.0.0.1 that
// reads one request head per connection, answers malformed or foreign requests itself (400, 404)
// and hands a valid return, with its still open connection, to the finishing task. It runs on the
// run time's event loop: no thread waits for a connection, a head or the channel. It logs nothing.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

namespace tw {

inline constexpr std::chrono::milliseconds ACCEPT_RETRY_DELAY{50};
inline constexpr std::chrono::seconds HEAD_READ_DEADLINE{10};
inline constexpr std::size_t HEAD_READ_CHUNK = 2048;
inline constexpr std::size_t MAX_REQUEST_HEAD = 16384;
inline constexpr std::size_t LOOPBACK_CALLBACK_CAPACITY = 4;
// Open connections of one server; one beyond is closed at once, so that a local process cannot
// make the launcher run out of descriptors.
inline constexpr std::size_t MAX_LOOPBACK_CONNECTIONS = 32;

extern const std::string_view SIGNED_IN_PAGE;
extern const std::string_view NOT_SIGNED_IN_PAGE;
inline constexpr std::string_view BAD_REQUEST_STATUS = "400 Bad Request";
inline constexpr std::string_view NOT_FOUND_STATUS = "404 Not Found";
inline constexpr std::string_view OK_STATUS = "200 OK";

// What one browser return says.
struct CallbackResult {
  enum class Kind { Code, Cancelled, Error };
  Kind kind = Kind::Error;
  std::string text;  // the code, or the error word; empty for Cancelled
  bool operator==(const CallbackResult&) const = default;
};

// 127.0.0.0/8 or ::1: the only peers the server talks to.
bool is_loopback_peer(const asio::ip::address& address);

// The query of /done, taken as raw bytes (no percent-decoding, no "+" to blank).
CallbackResult parse_callback_query(std::string_view query);

// The verdict on a complete request head (the bytes before the blank line).
struct HeadVerdict {
  enum class Kind { BadRequest, NotFound, Return };
  Kind kind = Kind::BadRequest;
  CallbackResult result;  // for Return
};
HeadVerdict check_request_head(std::string_view head, std::uint16_t port);

// The answer's bytes: status line, the fixed headers, the body.
std::string loopback_response_text(std::string_view status, std::string_view body);

// An accepted connection, counted while it is open.
class LoopbackConnection {
 public:
  LoopbackConnection(asio::ip::tcp::socket socket, std::shared_ptr<std::atomic<std::size_t>> open);
  LoopbackConnection(LoopbackConnection&&) noexcept = default;
  LoopbackConnection& operator=(LoopbackConnection&&) noexcept = default;
  ~LoopbackConnection();
  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  asio::ip::tcp::socket socket_;
  std::shared_ptr<std::atomic<std::size_t>> open_;
};

// Writes the whole answer, then shuts the sending direction down. Blocks the calling thread; for
// the finishing task's result pages.
Status write_loopback_response(LoopbackConnection& connection, std::string_view status,
                               std::string_view body);

struct LoopbackCallback {
  CallbackResult result;
  LoopbackConnection connection;  // request read, nothing written yet
};

struct LoopbackLimits {
  std::chrono::steady_clock::duration head_deadline = HEAD_READ_DEADLINE;
  std::size_t max_connections = MAX_LOOPBACK_CONNECTIONS;
};

namespace detail {
struct CallbackChannel;
struct AcceptTask;
}  // namespace detail

// The running server of one attempt; one owner. Destroying it closes it: the accept task is
// stopped (the port stops accepting before the destructor returns), the channel is closed, and
// the queued returns are dropped unanswered.
class LoopbackServer {
 public:
  // Binds 127.0.0.1 port 0 (address reuse on, backlog 128) and starts accepting.
  static Result<LoopbackServer> start(asio::io_context& io, LoopbackLimits limits = {});
  LoopbackServer(LoopbackServer&&) noexcept;
  LoopbackServer& operator=(LoopbackServer&&) noexcept;
  ~LoopbackServer();

  std::uint16_t port() const { return port_; }

  // One queued return, the channel's end (every sender gone or closed, nothing queued), or
  // nothing yet.
  struct Closed {};
  using Received = std::variant<std::monostate, LoopbackCallback, Closed>;
  Received try_receive();
  // Called (on any thread, must not wait) whenever a return is queued or the channel ends.
  void on_ready(std::function<void()> fn);

 private:
  LoopbackServer() = default;
  void close();
  std::shared_ptr<detail::CallbackChannel> channel_;
  std::shared_ptr<detail::AcceptTask> accept_task_;
  std::uint16_t port_ = 0;
};

}  // namespace tw
