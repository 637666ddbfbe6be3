/*
 * Runs the loopback return server. An accept loop on its own strand takes connections and keeps
 * each one only if the peer is loopback and the open count is under the bound. Each kept
 * connection gets a task on a fresh strand, which reads up to the blank line within the size and
 * time limits, then either answers 400 or 404 itself or moves the result and the still open
 * connection into a shared channel. The channel holds up to four returns plus an ordered overflow
 * list and wakes the registered callback. It reports its end once the last sender mark is gone or
 * the server closes. LoopbackServer owns the accept task and the channel, and closing stops
 * accepting before the channel drops what it holds.
 */
#include "account/loopback_server.h"

#include <array>
#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <deque>
#include <mutex>

#include "base/text.h"
#include "base/utf8.h"

namespace tw {

// The arguments are pasted into adjacent string literals, so they must be literals themselves, and
// each page ends up as one static array that the string_view points at.
#define TW_RESULT_PAGE(title, heading, sentence)                                               \
  "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "    \
  "content=\"width=device-width, initial-scale=1\"><title>" title                              \
  "</title></head><body style=\"font-family:system-ui,sans-serif;background:#120d09;color:"    \
  "#f1e6cf;text-align:center;padding:4rem 1rem\"><h1>" heading "</h1><p>" sentence             \
  "</p><p><a href=\"tarnwick://account\" style=\"color:#e0b65a\">Back to the launcher</a></p>" \
  "</body></html>"

// The dot in the titles is U+00B7, in UTF-8.
const std::string_view SIGNED_IN_PAGE =
    TW_RESULT_PAGE("Signed in \xC2\xB7 Tarnwick", "You are signed in to the Tarnwick launcher",
                   "You can close this tab.");
// Both pages are declared extern in the header and are sent as bodies through
// write_loopback_response, not by the connection tasks here.
const std::string_view NOT_SIGNED_IN_PAGE =
    TW_RESULT_PAGE("Not signed in \xC2\xB7 Tarnwick", "The launcher was not signed in",
                   "You can close this tab and start again from the launcher.");
#undef TW_RESULT_PAGE

namespace {

constexpr std::string_view kBadRequestBody = "Bad request";
constexpr std::string_view kNotFoundBody = "Not found";

// Only A to Z change, and every other byte is kept, including the bytes of multibyte UTF-8, so
// that the host comparison ignores ASCII case alone.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The value of the first line whose name is "host" (ASCII case ignored); later lines are not
// examined.
std::optional<std::string> host_header(std::string_view lines) {
  // Each pass takes one line, and a last line without CRLF is taken whole and ends the loop. The
  // split is at the first colon, so "Host: LocalHost:5000" gives the name "Host" and the value
  // "localhost:5000", with the port's colon kept.
  while (!lines.empty()) {
    auto end = lines.find("\r\n");
    std::string_view line = lines.substr(0, end);
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 2);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!equal_ignoring_ascii_case(trim_unicode_white_space(line.substr(0, colon)), "host"))
      continue;
    return ascii_lower(trim_unicode_white_space(line.substr(colon + 1)));
  }
  return std::nullopt;
}

}  // namespace

bool is_loopback_peer(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  return address.is_v6() && address.to_v6() == asio::ip::address_v6::loopback();
}

// Pieces are split at '&', then at the first '=', and a piece without '=' has an empty value. A
// later duplicate replaces an earlier one, but an empty code is skipped while an empty error still
// counts. An error wins over a code. So "code=a&code=" gives Code "a", "error=cancelled&code=a"
// gives Cancelled, and an empty query is one empty piece that gives Error "missing_code".
CallbackResult parse_callback_query(std::string_view query) {
  std::optional<std::string> code;
  std::optional<std::string> error;
  while (true) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    auto eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (key == "code" && !value.empty()) code = std::string(value);
    if (key == "error") error = std::string(value);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  using Kind = CallbackResult::Kind;
  if (error) {
    if (*error == "cancelled") return {Kind::Cancelled, ""};
    return {Kind::Error, std::move(*error)};
  }
  if (code) return {Kind::Code, std::move(*code)};
  return {Kind::Error, "missing_code"};
}

HeadVerdict check_request_head(std::string_view head, std::uint16_t port) {
  const HeadVerdict bad{HeadVerdict::Kind::BadRequest, {}};
  auto line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  std::string_view other_lines =
      line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);

  auto first_blank = request_line.find(' ');
  if (first_blank == std::string_view::npos) return bad;
  auto second_blank = request_line.find(' ', first_blank + 1);
  if (second_blank == std::string_view::npos) return bad;
  std::string_view method = request_line.substr(0, first_blank);
  std::string_view target = request_line.substr(first_blank + 1, second_blank - first_blank - 1);
  std::string_view version = request_line.substr(second_blank + 1);
  version = version.substr(0, version.find(' '));  // a fourth piece is ignored

  if (!version.starts_with("HTTP/1.")) return bad;
  auto host = host_header(other_lines);
  const std::string port_text = std::to_string(port);
  // The value is already lowercased, so "LOCALHOST:41234" passes, while a bracketed IPv6 host or a
  // missing port gives 400.
  if (!host || (*host != "127.0.0.1:" + port_text && *host != "localhost:" + port_text)) return bad;
  if (method != "GET") return bad;

  auto question = target.find('?');
  std::string_view path = target.substr(0, question);
  std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  if (path != "/done") return {HeadVerdict::Kind::NotFound, {}};
  return {HeadVerdict::Kind::Return, parse_callback_query(query)};
}

// Content-Length is the body's byte count, which differs from its character count when the page
// holds multibyte UTF-8. Connection: close tells the browser that this connection carries one
// request only.
std::string loopback_response_text(std::string_view status, std::string_view body) {
  std::string text;
  text.reserve(300 + body.size());
  text.append("HTTP/1.1 ").append(status).append("\r\n");
  text.append("Content-Type: text/html; charset=utf-8\r\n");
  text.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  text.append("Cache-Control: no-store\r\n");
  text.append("Referrer-Policy: no-referrer\r\n");
  text.append("X-Content-Type-Options: nosniff\r\n");
  text.append("Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n");
  text.append("Connection: close\r\n");
  text.append("\r\n");
  text.append(body);
  return text;
}

// The shared counter is the one the accept loop compares with max_connections, so each
// LoopbackConnection adds one here and gives it back when destroyed.
LoopbackConnection::LoopbackConnection(asio::ip::tcp::socket socket,
                                       std::shared_ptr<std::atomic<std::size_t>> open)
    : socket_(std::move(socket)), open_(std::move(open)) {
  if (open_) ++*open_;
}

// A defaulted move leaves open_ null in the source, so the count goes down once, only in the
// object that still owns the socket.
LoopbackConnection::~LoopbackConnection() {
  if (!open_) return;  // moved from
  asio::error_code ignored;
  socket_.close(ignored);
  --*open_;
}

// Blocks until every byte is written or an error occurs. Shutting down the sending direction marks
// the end of the answer for the browser, and not_connected is tolerated because the peer may
// already be gone. The socket itself closes when the connection is destroyed.
Status write_loopback_response(LoopbackConnection& connection, std::string_view status,
                               std::string_view body) {
  const std::string text = loopback_response_text(status, body);
  asio::error_code ec;
  asio::write(connection.socket(), asio::buffer(text), ec);  // repeats interrupted writes
  if (ec) return fail(ec.message());
  connection.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec && ec != asio::error::not_connected) return fail(ec.message());
  return {};
}

namespace detail {

// Connects connection tasks (the senders) with the receiver of LoopbackServer, and every field is
// read and written under the mutex. While waiting is non-empty the queue is full, because waiting
// only grows when the queue is full and each receive moves one entry back.
struct CallbackChannel {
  std::mutex mutex;
  std::deque<LoopbackCallback> queue;    // at most LOOPBACK_CALLBACK_CAPACITY
  std::deque<LoopbackCallback> waiting;  // senders waiting for room, in order
  bool closed = false;
  bool senders_gone = false;
  std::function<void()> notify;

  // The wake runs after the lock is released, so a notify that calls try_receive does not lock the
  // same non-recursive mutex twice. A parked callback triggers no wake, since the queue was
  // already non-empty when it was parked. On a closed channel the callback is destroyed on return,
  // which closes its connection.
  void send(LoopbackCallback callback) {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex);
      if (closed) return;  // dropped below: the browser gets no answer
      if (queue.size() < LOOPBACK_CALLBACK_CAPACITY) {
        queue.push_back(std::move(callback));
        wake = notify;
      } else {
        waiting.push_back(std::move(callback));
      }
    }
    if (wake) wake();
  }

  // Returns the oldest queued return and refills the queue from waiting, so order is kept across
  // both lists. Closed is reported only once the queue is empty, so returns queued before the
  // senders ended are still delivered. The empty monostate means nothing has arrived yet.
  LoopbackServer::Received receive() {
    std::lock_guard lock(mutex);
    if (!queue.empty()) {
      LoopbackCallback first = std::move(queue.front());
      queue.pop_front();
      if (!waiting.empty()) {
        queue.push_back(std::move(waiting.front()));
        waiting.pop_front();
      }
      return first;
    }
    if (closed || senders_gone) return LoopbackServer::Closed{};
    return std::monostate{};
  }

  // Runs once, from the destructor of the last SenderMark, and the wake lets the receiver see
  // Closed.
  void end_of_senders() {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex);
      senders_gone = true;
      wake = notify;
    }
    if (wake) wake();
  }

  // Setting closed and clearing notify stop later sends and wakes. The lists are swapped out under
  // the lock, so their connections are destroyed after it is released, closing their sockets and
  // lowering the open count without holding the mutex.
  void close() {
    std::deque<LoopbackCallback> dropped_queue;
    std::deque<LoopbackCallback> dropped_waiting;
    {
      std::lock_guard lock(mutex);
      closed = true;
      notify = nullptr;
      dropped_queue.swap(queue);
      dropped_waiting.swap(waiting);
    }
    // The connections close here, unanswered.
  }
};

// One sending end, shared by copies; the last copy gone ends the senders.
struct SenderMark {
  std::shared_ptr<CallbackChannel> channel;
  explicit SenderMark(std::shared_ptr<CallbackChannel> c) : channel(std::move(c)) {}
  // The accept task and each connection task hold one copy, so the senders end only after stop()
  // and the last connection task have released theirs.
  ~SenderMark() { channel->end_of_senders(); }
};
using Sender = std::shared_ptr<SenderMark>;

// One connection: the head within the deadline, then an answer or the hand-over. Every handler
// runs on the connection's own strand.
class ConnectionTask : public std::enable_shared_from_this<ConnectionTask> {
 public:
  // The deadline timer shares the socket's executor, the connection's own strand, so the timer and
  // read handlers never run at the same time.
  ConnectionTask(LoopbackConnection connection, Sender sender, std::uint16_t port)
      : connection_(std::move(connection)),
        deadline_(connection_.socket().get_executor()),
        sender_(std::move(sender)),
        port_(port) {
    head_.reserve(HEAD_READ_CHUNK);
  }

  asio::any_io_executor executor() { return connection_.socket().get_executor(); }

  // The timer and the first read start together. When the timer fires it closes the socket, the
  // pending read then fails, and on_read returns on expired_. A cancelled timer completes with an
  // error and does nothing.
  void start(std::chrono::steady_clock::duration limit) {
    deadline_.expires_after(limit);
    deadline_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (ec) return;
      self->expired_ = true;
      asio::error_code ignored;
      self->connection_.socket().close(ignored);  // without an answer
    });
    read();
  }

 private:
  void read() {
    chunk_.fill(0);
    connection_.socket().async_read_some(
        asio::buffer(chunk_), [self = shared_from_this()](const asio::error_code& ec,
                                                          std::size_t n) { self->on_read(ec, n); });
  }

  // The whole buffer is searched again after each read, so a CRLFCRLF split across two reads is
  // still found. Bytes after the blank line are ignored. The size limit is checked only when no
  // terminator is found: a buffer of 16500 bytes holding the terminator goes on to on_head, while
  // the same size without one gives 400.
  void on_read(const asio::error_code& ec, std::size_t n) {
    if (expired_) return;
    if (ec) return answer(BAD_REQUEST_STATUS, kBadRequestBody);  // end of stream or read error
    head_.append(chunk_.data(), n);
    if (head_.size() >= 4) {
      auto end = head_.find("\r\n\r\n");
      if (end != std::string::npos) return on_head(std::string_view(head_).substr(0, end));
    }
    if (head_.size() > MAX_REQUEST_HEAD) return answer(BAD_REQUEST_STATUS, kBadRequestBody);
    read();
  }

  // On the Return path the deadline is cancelled before the hand-over, so the timer cannot close a
  // socket that the receiver now owns. After the move connection_ is empty and no longer counts.
  // Resetting sender_ drops this task's share, so the channel can end once every task is done.
  void on_head(std::string_view head) {
    if (!utf8_is_valid(head)) return answer(BAD_REQUEST_STATUS, kBadRequestBody);
    HeadVerdict verdict = check_request_head(head, port_);
    switch (verdict.kind) {
      case HeadVerdict::Kind::BadRequest:
        return answer(BAD_REQUEST_STATUS, kBadRequestBody);
      case HeadVerdict::Kind::NotFound:
        return answer(NOT_FOUND_STATUS, kNotFoundBody);
      case HeadVerdict::Kind::Return:
        break;
    }
    deadline_.cancel();
    // The connection now belongs to the receiver; a closed channel drops it unanswered.
    sender_->channel->send(LoopbackCallback{std::move(verdict.result), std::move(connection_)});
    sender_.reset();
  }

  // answer_ is a member so the buffer outlives the asynchronous write. If the deadline already
  // fired, the socket is closed and the handler stops. The task, and with it the connection and
  // its count, goes away when this handler's shared pointer is released.
  void answer(std::string_view status, std::string_view body) {
    answer_ = loopback_response_text(status, body);
    asio::async_write(connection_.socket(), asio::buffer(answer_),
                      [self = shared_from_this()](const asio::error_code&, std::size_t) {
                        self->deadline_.cancel();
                        if (self->expired_) return;
                        asio::error_code ignored;  // write failures are ignored
                        self->connection_.socket().shutdown(asio::ip::tcp::socket::shutdown_send,
                                                            ignored);
                        self->connection_.socket().close(ignored);
                      });
  }

  LoopbackConnection connection_;
  asio::steady_timer deadline_;
  Sender sender_;
  std::uint16_t port_;
  // Set only by the deadline handler, and checked by later handlers to skip work on a socket that
  // is already closed.
  bool expired_ = false;
  std::string head_;
  std::array<char, HEAD_READ_CHUNK> chunk_{};
  std::string answer_;
};

// The accept loop. The acceptor and the retry timer are touched only under the mutex, so that
// stop() can close them at once from any thread.
struct AcceptTask : std::enable_shared_from_this<AcceptTask> {
  // The acceptor and the retry timer use the accept strand, so on_accept and the retry handlers
  // run one at a time.
  AcceptTask(asio::io_context& context, LoopbackLimits l)
      : io(context),
        strand(asio::make_strand(context)),
        acceptor(strand),
        retry(strand),
        limits(l) {}

  asio::io_context& io;
  asio::strand<asio::io_context::executor_type> strand;
  std::mutex mutex;
  asio::ip::tcp::acceptor acceptor;
  asio::steady_timer retry;
  bool stopped = false;  // the listener is closed for good
  // Null after stop(), and on_accept then keeps no new connection.
  Sender sender;
  std::uint16_t port = 0;
  LoopbackLimits limits;
  // Shared with every LoopbackConnection, which counts itself in it. Only on_accept adds to it, so
  // comparing it with max_connections holds the bound.
  std::shared_ptr<std::atomic<std::size_t>> open = std::make_shared<std::atomic<std::size_t>>(0);

  // Taking the mutex means stop() cannot close the acceptor in the middle of this call. Each
  // accepted socket gets a new strand, while the completion handler is bound to the accept strand.
  void accept_next() {
    std::lock_guard lock(mutex);
    if (stopped) return;
    acceptor.async_accept(
        asio::make_strand(io),
        asio::bind_executor(strand, [self = shared_from_this()](const asio::error_code& ec,
                                                                asio::ip::tcp::socket socket) {
          self->on_accept(ec, std::move(socket));
        }));
  }

  // After an accept error the next accept waits for ACCEPT_RETRY_DELAY, so a lasting error such as
  // running out of descriptors does not spin. The accept that fails because stop() closed the
  // acceptor finds stopped set and ends the loop, and a retry that stop() cancels finds it too in
  // accept_next.
  void on_accept(const asio::error_code& ec, asio::ip::tcp::socket socket) {
    if (ec) {
      std::lock_guard lock(mutex);
      if (stopped) return;
      retry.expires_after(ACCEPT_RETRY_DELAY);
      retry.async_wait(
          [self = shared_from_this()](const asio::error_code&) { self->accept_next(); });
      return;
    }
    asio::error_code peer_error;
    auto peer = socket.remote_endpoint(peer_error);
    Sender copy;
    {
      std::lock_guard lock(mutex);
      copy = sender;
    }
    // A foreign peer, one connection beyond the bound, or a closed server: closed unanswered.
    if (!peer_error && is_loopback_peer(peer.address()) && open->load() < limits.max_connections &&
        copy) {
      auto task = std::make_shared<ConnectionTask>(LoopbackConnection(std::move(socket), open),
                                                   std::move(copy), port);
      // start() is posted so that it runs on the connection's own strand rather than on the accept
      // strand.
      asio::post(task->executor(), [task, limit = limits.head_deadline] { task->start(limit); });
    }
    accept_next();
  }

  // released is declared before the lock, so it is destroyed after the lock: the last SenderMark's
  // end_of_senders and its notify then run without holding the accept mutex.
  void stop() {
    Sender released;
    std::lock_guard lock(mutex);
    stopped = true;
    asio::error_code ignored;
    acceptor.close(ignored);
    retry.cancel();
    released = std::move(sender);
  }
};

}  // namespace detail

// The steps run in order and the first error skips the rest and returns its message. Port 0 lets
// the system choose, and the chosen port is read back from the bound endpoint. The port and the
// sender are set before accept_next, so on_accept sees both.
Result<LoopbackServer> LoopbackServer::start(asio::io_context& io, LoopbackLimits limits) {
  auto task = std::make_shared<detail::AcceptTask>(io, limits);
  const asio::ip::tcp::endpoint local(asio::ip::address_v4::loopback(), 0);
  asio::error_code ec;
  task->acceptor.open(local.protocol(), ec);
  if (!ec) task->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) task->acceptor.bind(local, ec);
  if (!ec) task->acceptor.listen(128, ec);
  asio::ip::tcp::endpoint bound;
  if (!ec) bound = task->acceptor.local_endpoint(ec);
  if (ec) return fail(ec.message());

  LoopbackServer server;
  server.port_ = bound.port();
  server.channel_ = std::make_shared<detail::CallbackChannel>();
  task->port = server.port_;
  task->sender = std::make_shared<detail::SenderMark>(server.channel_);
  server.accept_task_ = task;
  task->accept_next();
  return server;
}

// The source keeps null pointers, so its destructor's close() does nothing.
LoopbackServer::LoopbackServer(LoopbackServer&& other) noexcept
    : channel_(std::move(other.channel_)),
      accept_task_(std::move(other.accept_task_)),
      port_(other.port_) {}

// The current server is closed first, so its port stops accepting before this object takes over
// the other one.
LoopbackServer& LoopbackServer::operator=(LoopbackServer&& other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
    accept_task_ = std::move(other.accept_task_);
    port_ = other.port_;
  }
  return *this;
}

LoopbackServer::~LoopbackServer() {
  close();
}

// Accepting stops before the channel closes. Resetting both pointers makes a second close a no-op,
// and afterwards try_receive reports Closed. Connection tasks still running keep the channel alive
// through their senders, but their sends are dropped.
void LoopbackServer::close() {
  if (accept_task_) accept_task_->stop();  // the port stops accepting now
  if (channel_) channel_->close();         // later sends fail, queued returns are dropped
  accept_task_.reset();
  channel_.reset();
}

LoopbackServer::Received LoopbackServer::try_receive() {
  if (!channel_) return Closed{};
  return channel_->receive();
}

// Storing the callback and checking readiness happen under one lock, so a return queued just
// before registration is not missed: fn then runs at once, outside the lock. An empty function
// clears the callback.
void LoopbackServer::on_ready(std::function<void()> fn) {
  if (!channel_) return;
  bool ready = false;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->notify = fn;
    ready = !channel_->queue.empty() || channel_->senders_gone || channel_->closed;
  }
  if (ready && fn) fn();
}

}  // namespace tw
