#pragma once
// Drives the scripted Connect account server (account_peer.js) from a test: starts it once,
// scripts the answers of each method and reads back the calls it received.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tw::testing {

class AccountPeer {
 public:
  // Starts node with the peer and waits for its port. Aborts the test binary when it cannot.
  AccountPeer();
  ~AccountPeer();
  AccountPeer(const AccountPeer&) = delete;
  AccountPeer& operator=(const AccountPeer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}"
  std::string base_url() const;

  // The answers of the next calls of one method, in order (see account_peer.js); with repeat the
  // last one answers every later call as well.
  void script(std::string_view method, const Json& answers, bool repeat = false);
  // Every call received since the last reset, oldest first.
  Json requests();
  // Forgets scripts and calls.
  void reset();

  // Answer builders.
  static Json message(Json body) { return Json{{"message", std::move(body)}}; }
  static Json error(std::string_view code, std::string_view text) {
    return Json{{"error", {{"code", code}, {"message", text}}}};
  }
  static Json raw(int status, std::string_view body, Json headers = Json::object());

 private:
  Json command(const Json& request);
  std::string read_line();
  pid_t pid_ = -1;
  int to_peer_ = -1;
  int from_peer_ = -1;
  std::string buffered_;
  std::uint16_t port_ = 0;
};

// Standard base64 with padding, for raw bodies and bytes fields in protobuf JSON.
std::string base64(std::string_view bytes);

}  // namespace tw::testing
