/*
 * Runs account_peer.js under node as a child process and talks to it over two pipes, one JSON
 * object per line. The constructor waits for the first line, which carries the port. After that,
 * each command writes one request line and reads one reply line through read_line's buffer;
 * script, requests and reset are thin wrappers over command. Any failure to start, write, read or
 * get an "ok" reply aborts the whole test binary. The destructor closes the peer's input so that
 * it can end on its own, and kills it only if it lingers.
 */
#include "peers/account_peer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tw::testing {
namespace {

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "account peer: %s\n", why.c_str());
  std::abort();
}

}  // namespace

// Encodes three bytes into four characters. A tail of two bytes gives three characters and one
// '=', and a tail of one byte gives two characters and "==". For example, 4 input bytes give 4 + 2
// characters plus "==", 8 in all.
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
             (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(n >> s) & 63]);
  }
  if (i < bytes.size()) {
    auto n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

AccountPeer::AccountPeer() {
  std::filesystem::path dir = std::filesystem::path(TW_SOURCE_DIR) / "tests" / "peers";
  if (!std::filesystem::exists(dir / "node_modules" / "@connectrpc" / "connect-node"))
    die("tests/peers/node_modules is missing: run scripts/setup (npm ci in tests/peers)");
  // `in` carries requests from this process to the child's stdin, and `out` carries the child's
  // stdout back.
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) die("pipe failed");
  pid_ = fork();
  if (pid_ < 0) die("fork failed");
  if (pid_ == 0) {
    // The child closes all four original descriptors after dup2. This leaves the parent's end as
    // the only writer of the child's stdin, so closing it in the destructor delivers end of input.
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    // The working directory is set to tests/peers so node finds the script and its node_modules.
    // _exit keeps the child from running the parent's exit handlers.
    if (chdir(dir.c_str()) != 0) _exit(127);
    execlp("node", "node", "account_peer.js", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent drops the child's ends; otherwise a dead peer would never produce end of file and
  // read_line would block.
  close(in[0]);
  close(out[1]);
  to_peer_ = in[1];
  from_peer_ = out[0];
  auto first = parse_json_strict(read_line());
  if (!first || !first->contains("port")) die("no port from the peer");
  port_ = (*first)["port"].get<std::uint16_t>();
}

AccountPeer::~AccountPeer() {
  if (to_peer_ >= 0) close(to_peer_);  // the peer ends at the end of its input
  if (pid_ > 0) {
    int status = 0;
    // Polls every 20 ms, 50 times, giving the peer up to about one second to exit. After that it
    // is killed and reaped with a blocking wait.
    for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(20'000);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  if (from_peer_ >= 0) close(from_peer_);
}

std::string AccountPeer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string AccountPeer::read_line() {
  while (true) {
    // Bytes after the first newline stay in buffered_ for the next call. The returned line has no
    // '\n', and end of file or a read error aborts.
    auto end = buffered_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    char chunk[4096];
    ssize_t n = ::read(from_peer_, chunk, sizeof chunk);
    if (n <= 0) die("the peer ended");
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

Json AccountPeer::command(const Json& request) {
  std::string line = request.dump() + "\n";
  std::size_t sent = 0;
  // Loops because write may accept only part of the line.
  while (sent < line.size()) {
    ssize_t n = ::write(to_peer_, line.data() + sent, line.size() - sent);
    if (n <= 0) die("cannot write to the peer");
    sent += static_cast<std::size_t>(n);
  }
  auto reply = parse_json_strict(read_line());
  // A reply that does not parse, or lacks "ok": true, aborts and names the request.
  if (!reply || !(*reply).value("ok", false)) die("peer refused " + request.dump());
  return std::move(reply).value();
}

void AccountPeer::script(std::string_view method, const Json& answers, bool repeat) {
  command(Json{{"op", "script"}, {"method", method}, {"answers", answers}, {"repeat", repeat}});
}

Json AccountPeer::requests() {
  return command(Json{{"op", "requests"}})["requests"];
}

void AccountPeer::reset() {
  command(Json{{"op", "reset"}});
}

Json AccountPeer::raw(int status, std::string_view body, Json headers) {
  // The body is base64-encoded so that arbitrary bytes survive the trip through JSON.
  return Json{{"raw", {{"status", status}, {"body_base64", base64(body)}, {"headers", headers}}}};
}

}  // namespace tw::testing
