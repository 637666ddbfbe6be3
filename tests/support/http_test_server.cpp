/*
 * A loopback HTTP/1.1 server for tests: a listening socket on a port the kernel picks, one
 * acceptor thread, and one thread per connection that reads requests, records each one and answers
 * from the route whose path matches exactly or else from the fallback. The fields of a TestReply
 * decide how the answer goes out: a delay before the head, head lines sent one at a time with
 * interim 102 heads, a body in pieces, chunked, stalled or cut short, raw bytes, or a close with
 * no answer at all. mutex_ guards the routes, the request log, the open sockets and the thread
 * list. The destructor sets stopping_ and signals stop_cv_, which ends every pause early, so
 * shutdown never waits out a delay a reply asked for.
 */
#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <stdexcept>

namespace tw::test {
namespace {

// ASCII case-insensitive comparison, as header names need: "content-length" matches
// "Content-Length", but names of different lengths never match.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips spaces and tabs from both ends, plus a trailing CR, so a header value like " 42\r"
// becomes "42".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Statuses not listed here get the generic reason "Status" unless the reply sets its own reason.
const char* reason_for(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// MSG_NOSIGNAL makes a write to a peer that has already closed fail with an error instead of
// raising SIGPIPE, which would end the whole test process. Partial sends loop until everything is
// written, and the result is false once the peer is gone.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one request from the connection; buffer keeps bytes of a following request.
std::optional<TestRequest> read_request(int fd, std::string& buffer) {
  auto fill = [&]() {
    char chunk[16384];
    ssize_t n;
    do {
      n = ::recv(fd, chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  std::size_t end;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    // The 1 MiB limit is checked before each read, so a client that never ends its head cannot
    // make the buffer grow without bound.
    if (buffer.size() > (1u << 20) || !fill()) return std::nullopt;
  }
  std::string_view head(buffer.data(), end);
  TestRequest request;
  auto line_end = head.find("\r\n");
  std::string_view first = head.substr(0, line_end);
  auto sp1 = first.find(' ');
  auto sp2 = first.find(' ', sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return std::nullopt;
  request.method = std::string(first.substr(0, sp1));
  request.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
  // Routes are matched on path alone: "/m/game-version.json?x=1" looks up "/m/game-version.json",
  // while target keeps the query.
  request.path = request.target.substr(0, request.target.find('?'));
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    auto next = head.find("\r\n", pos);
    if (next == std::string_view::npos) next = head.size();
    std::string_view line = head.substr(pos, next - pos);
    auto colon = line.find(':');
    // A header line without a colon is skipped instead of failing the request.
    if (colon != std::string_view::npos) {
      request.headers.emplace_back(std::string(line.substr(0, colon)),
                                   std::string(trim(line.substr(colon + 1))));
    }
    pos = next + 2;
  }
  // Only the head and its blank line are removed here; any body and pipelined bytes stay in the
  // buffer for what follows.
  buffer.erase(0, end + 4);
  std::size_t length = 0;
  if (auto value = request.header("Content-Length")) {
    // If from_chars cannot parse the value, length stays 0 and no body is read.
    std::from_chars(value->data(), value->data() + value->size(), length);
  }
  if (auto expect = request.header("Expect"); expect && same_name(*expect, "100-continue")) {
    // A client that sent Expect: 100-continue waits for this interim answer before it sends the
    // body, so the body read below would otherwise stall.
    send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
  }
  while (buffer.size() < length) {
    if (!fill()) return std::nullopt;
  }
  request.body = buffer.substr(0, length);
  buffer.erase(0, length);
  return request;
}

}  // namespace

// The first header with a matching name wins, so a repeated header returns its first value.
std::optional<std::string> TestRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

TestReply TestReply::text(std::string body, int status, std::string content_type) {
  TestReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.headers.emplace_back("Content-Type", std::move(content_type));
  return reply;
}

// Carries no body, only the Location header.
TestReply TestReply::redirect(int status, std::string location) {
  TestReply reply;
  reply.status = status;
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

// Keeps text's default content type.
TestReply TestReply::error(int status, std::string body) {
  return text(std::move(body), status);
}

HttpTestServer::HttpTestServer() {
  // SOCK_CLOEXEC keeps this socket out of any launcher process the tests spawn.
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, and getsockname below reads back the one it chose.
  address.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("bind/listen on 127.0.0.1");
  }
  socklen_t size = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  // With no routes set, every request gets this 404.
  fallback_ = [](const TestRequest&) { return TestReply::error(404, "not found"); };
  // Started last, so the acceptor thread sees the socket, port and fallback already set.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Shutdown order: mark stopping_ and shut down the open connections under the lock, wake every
// pause, shut the listening socket so accept4 fails, and join the acceptor before touching
// threads_. Only then does threads_ stop growing.
HttpTestServer::~HttpTestServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  stop_cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  // The joins happen outside the lock because each connection thread takes mutex_ on its way out,
  // and would deadlock if the lock were held here.
  for (auto& t : threads) t.join();
}

// A second route for the same path replaces the first.
void HttpTestServer::route(std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[std::move(path)] = std::move(handler);
}

void HttpTestServer::serve(std::string path, TestReply reply) {
  // The handler holds its own copy of the reply, and each request gets a fresh copy.
  route(std::move(path), [reply](const TestRequest&) { return reply; });
}

void HttpTestServer::fallback(Handler handler) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(handler);
}

std::string HttpTestServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Same port as url, spelled with the host name instead of the address.
std::string HttpTestServer::localhost_url(std::string_view path) const {
  return "http://localhost:" + std::to_string(port_) + std::string(path);
}

std::vector<TestRequest> HttpTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t HttpTestServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::size_t HttpTestServer::connection_count() const {
  std::lock_guard lock(mutex_);
  // Counts every connection accepted since construction; it never goes down when connections
  // close, unlike connections_.
  return connection_total_;
}

void HttpTestServer::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    // stopping_ is read under the same lock the destructor sets it under, so a connection accepted
    // during shutdown is closed here and never gets a thread the destructor would miss.
    if (stopping_) {
      ::close(fd);
      return;
    }
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    connections_.push_back(fd);
    ++connection_total_;
    threads_.emplace_back([this, fd] { serve_connection(fd); });
  }
}

// True when the full time passed, false when the server began stopping, in which case the caller
// drops the connection.
bool HttpTestServer::pause(std::chrono::milliseconds time) {
  std::unique_lock lock(mutex_);
  return !stop_cv_.wait_for(lock, time, [this] { return stopping_; });
}

TestReply HttpTestServer::answer(const TestRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    auto it = routes_.find(request.path);
    // The handler is copied out so it runs without the lock, which lets it take time or call
    // members of this server that lock.
    handler = it != routes_.end() ? it->second : fallback_;
  }
  return handler(request);
}

// Serves requests one after another on a keep-alive connection until the client closes, a send
// fails, or the reply asks for the connection to end.
void HttpTestServer::serve_connection(int fd) {
  std::string buffer;
  for (;;) {
    auto request = read_request(fd, buffer);
    if (!request) break;
    TestReply reply = answer(*request);
    if (reply.close_without_answer) break;
    if (reply.delay_head.count() > 0 && !pause(reply.delay_head)) break;
    if (reply.raw) {
      send_all(fd, *reply.raw);
      break;
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       (reply.reason.empty() ? reason_for(reply.status) : reply.reason) + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    // HEAD still gets a Content-Length of the body's size, as a GET would, but no bytes follow.
    const bool no_body = request->method == "HEAD" || reply.status == 204 || reply.status == 304;
    if (reply.chunked) {
      head += "Transfer-Encoding: chunked\r\n";
    } else if (reply.send_content_length && reply.status != 204) {
      head +=
          "Content-Length: " + std::to_string(reply.content_length.value_or(reply.body.size())) +
          "\r\n";
    }
    if (reply.close_after) head += "Connection: close\r\n";
    head += "\r\n";
    // Each CRLF-terminated line goes out on its own with a pause after it, interim 102 heads
    // first. For a 200 with one header the pieces are "HTTP/1.1 200 OK\r\n", "Content-Length:
    // 5\r\n" and the closing "\r\n".
    if (reply.head_line_pause.count() > 0) {
      std::string interim;
      for (int i = 0; i < reply.interim_heads; ++i) interim += "HTTP/1.1 102 Processing\r\n\r\n";
      const std::string all = interim + head;
      bool sent_head = true;
      for (std::size_t at = 0; sent_head && at < all.size();) {
        const std::size_t end = all.find("\r\n", at) + 2;
        sent_head = send_all(fd, std::string_view(all).substr(at, end - at)) &&
                    pause(reply.head_line_pause);
        at = end;
      }
      if (!sent_head) break;
    } else if (!send_all(fd, head)) {
      break;
    }

    bool alive = true;
    std::string_view body = no_body ? std::string_view() : std::string_view(reply.body);
    // truncate_after caps the bytes sent: a 10-byte body with truncate_after 4 sends 4 bytes and
    // then closes.
    std::size_t limit = std::min(body.size(), reply.truncate_after.value_or(body.size()));
    std::size_t sent = 0;
    bool stalled = false;
    while (alive && sent < limit) {
      // The stall happens once. Example with a 10-byte body, stall_after 4 and no piece_size: the
      // first piece is capped to 4 bytes, then comes the pause for stall_for, then the remaining 6
      // bytes.
      if (reply.stall_after && !stalled && sent >= *reply.stall_after) {
        stalled = true;
        if (!(alive = pause(reply.stall_for))) break;
      }
      std::size_t piece = reply.piece_size ? reply.piece_size : limit - sent;
      if (reply.stall_after && !stalled && sent < *reply.stall_after) {
        piece = std::min(piece, *reply.stall_after - sent);
      }
      piece = std::min(piece, limit - sent);
      std::string_view part = body.substr(sent, piece);
      if (reply.chunked) {
        char size_text[32];
        // Chunk sizes are written in hexadecimal, so a 26-byte piece is announced as "1a".
        auto [end, ec] = std::to_chars(size_text, size_text + sizeof size_text, piece, 16);
        (void)ec;
        alive = send_all(fd, std::string(size_text, end) + "\r\n") && send_all(fd, part) &&
                send_all(fd, "\r\n");
      } else {
        alive = send_all(fd, part);
      }
      sent += piece;
      if (alive && reply.piece_pause.count() > 0 && sent < limit) alive = pause(reply.piece_pause);
    }
    // A truncated body ends the connection without the terminating chunk, so the client sees the
    // body break off.
    if (!alive || reply.truncate_after) break;
    if (reply.chunked && !send_all(fd, "0\r\n\r\n")) break;
    if (reply.close_after) break;
  }
  // The socket is closed and removed from connections_ under the lock, so the destructor's
  // shutdown loop never acts on a number that was already closed and may have been reused.
  std::lock_guard lock(mutex_);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  std::erase(connections_, fd);
}

}  // namespace tw::test
