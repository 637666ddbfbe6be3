#pragma once
// Everything the launcher talks to, on 127.0.0.1 only, for showing its whole road on one machine:
// a download server with sample builds signed with the committed test key, a friendly account
// server (the Connect test peer, scripted with one demo account) and a small page that stands in
// for the account site during a browser sign-in.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "peers/account_peer.h"
#include "support/http_test_server.h"

namespace tw::demo {

struct SampleVersion {
  std::string version;     // semantic version, also the folder the launcher installs into
  std::size_t bulk_bytes;  // size of the build's filler, so the download takes a moment
};

struct DemoOptions {
  std::filesystem::path work_dir;       // the sample builds are made here
  std::filesystem::path client_script;  // becomes tarnwick_client in every build
  std::filesystem::path secret_key;     // minisign secret key the builds are signed with
  std::vector<SampleVersion> versions;  // all published; the last one is the current one
  // The archives go out in pieces of 256 KiB with this pause after each.
  std::chrono::milliseconds piece_pause{150};
  // Told the sign-in page's address each time the account server hands it out, on a thread of
  // the site's own, a moment after the launcher asked; none: nobody is told.
  std::function<void(const std::string& address)> on_sign_in_handed_out;
};

class DemoSite {
 public:
  // Makes and publishes the builds and scripts the account server; throws when a tool fails.
  explicit DemoSite(const DemoOptions& options);

  // The download server's base for the current version (TW_LAUNCHER_MANIFEST_BASE).
  std::string manifest_base() const;
  // A base that publishes only the given version.
  std::string release_base(std::string_view version) const;
  // The account API (TW_LAUNCHER_API_BASE).
  std::string api_base() const;
  // The stand-in account site's sign-in page, which the account API hands out.
  std::string sign_in_page() const;

 private:
  void publish(const DemoOptions& options);
  void script_account();
  test::TestReply sign_in_page_reply();
  test::TestReply browser_return(bool confirmed);
  // The loopback port and the intent of the launcher's latest StartBrowserSignIn; port 0: none.
  int latest_sign_in(int* intent);
  // The requests of the launcher's StartBrowserSignIn calls, oldest first.
  std::vector<Json> sign_in_starts();
  void watch_sign_ins(std::stop_token stop,
                      const std::function<void(const std::string&)>& handed_out);

  test::HttpTestServer site_;
  std::mutex account_mutex_;  // the site's connection threads share the peer's pipe
  testing::AccountPeer account_;
  int codes_given_ = 0;
  std::jthread sign_in_watcher_;  // last: it stops before what it reads goes away
};

}  // namespace tw::demo
