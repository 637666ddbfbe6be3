#include "demo/demo_site.h"

#include <fmt/format.h>

#include <condition_variable>
#include <ctime>

#include "client/wire.h"
#include "e2e/game_build.h"

namespace tw::demo {
namespace {

using testing::AccountPeer;

constexpr std::string_view kPlatform = "linux-x86_64";
constexpr std::string_view kGameServer = "127.0.0.1:7777";
constexpr std::string_view kRequestId = "demo-sign-in";

// Wall-clock seconds since the epoch plus the offset; used for the expiries handed out.
std::int64_t now_plus(std::chrono::seconds later) {
  return static_cast<std::int64_t>(std::time(nullptr)) + later.count();
}

// The seconds go out as a decimal string, the form protobuf's JSON mapping uses for 64-bit
// integers.
Json timestamp(std::int64_t seconds) {
  return Json{{"seconds", std::to_string(seconds)}};
}

Json demo_account() {
  return Json{{"accountId", "demo-account"},
              {"displayName", "Demo Player"},
              {"tag", "0001"},
              {"invitationCode", "DEMO1234"},
              {"entitlements", Json::array({"full_game"})}};
}

// A join ticket for the demo account; its signature is filler, the launcher never checks it.
Json demo_join_ticket() {
  // The expiry is its own small message, nested as the bytes of field 6 of the ticket. It lies 24
  // hours after the moment the ticket is made.
  wire::Writer expires;
  expires.varint_field(1, static_cast<std::uint64_t>(now_plus(std::chrono::hours(24))));
  wire::Writer ticket;
  ticket.varint_field(1, 1);
  ticket.bytes_field(2, "demo-account");
  ticket.bytes_field(3, "0001");
  ticket.bytes_field(4, "Demo Player");
  ticket.bytes_field(6, expires.take());
  ticket.bytes_field(7, "demo-key");
  ticket.bytes_field(9, "full_game");
  return Json{{"ticket", testing::base64(ticket.take())},
              {"signature", testing::base64(std::string(64, '\x5a'))},
              {"keyId", "demo-key"}};
}

std::string html_page(std::string_view title, std::string_view body) {
  return fmt::format(
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>{}</title></head><body style=\"font-family:system-ui,sans-serif;"
      "background:#120d09;color:#f1e6cf;text-align:center;padding:4rem 1rem\">{}</body></html>",
      title, body);
}

// No caching, and a policy that allows only inline styles, which is all html_page uses.
test::TestReply html_reply(std::string body, int status = 200) {
  auto reply = test::TestReply::text(std::move(body), status, "text/html; charset=utf-8");
  reply.headers.emplace_back("Cache-Control", "no-store");
  reply.headers.emplace_back("Content-Security-Policy",
                             "default-src 'none'; style-src 'unsafe-inline'");
  return reply;
}

}  // namespace

DemoSite::DemoSite(const DemoOptions& options) {
  publish(options);
  script_account();
  site_.route("/account/sign-in",
              [this](const test::TestRequest&) { return sign_in_page_reply(); });
  site_.route("/account/confirm",
              [this](const test::TestRequest&) { return browser_return(true); });
  site_.route("/account/cancel",
              [this](const test::TestRequest&) { return browser_return(false); });
  // The watcher thread runs only when someone wants to be told; otherwise the jthread stays
  // default-constructed and does nothing.
  if (options.on_sign_in_handed_out)
    sign_in_watcher_ =
        std::jthread([this, handed_out = options.on_sign_in_handed_out](std::stop_token stop) {
          watch_sign_ins(stop, handed_out);
        });
}

std::string DemoSite::manifest_base() const {
  return site_.url("");
}

std::string DemoSite::release_base(std::string_view version) const {
  return site_.url(fmt::format("/releases/{}", version));
}

std::string DemoSite::api_base() const {
  return account_.base_url();
}

std::string DemoSite::sign_in_page() const {
  return site_.url("/account/sign-in");
}

void DemoSite::publish(const DemoOptions& options) {
  for (const auto& sample : options.versions) {
    auto build = e2e::make_game_build(options.work_dir / sample.version, options.client_script,
                                      options.secret_key, sample.bulk_bytes);
    // Captures build and sample by reference, and is called only within this iteration.
    auto manifest_of = [&](const std::string& archive_path) {
      Json manifest = {{"schema_version", 1},
                       {"version", sample.version},
                       {"protocol_version", 1},
                       {"server", kGameServer},
                       {"platforms",
                        {{kPlatform,
                          {{"url", site_.url(archive_path)},
                           {"sha256", build.sha256},
                           {"size_bytes", build.archive.size()},
                           {"minisig", build.minisig}}}}}};
      return test::TestReply::text(manifest.dump(2), 200, "application/json");
    };
    const std::string name = fmt::format("tarnwick-{}-{}.tar.gz", sample.version, kPlatform);
    // The last version published is the current one; its archive comes at a pace the progress
    // bar can show.
    site_.serve("/game-version.json", manifest_of("/builds/" + name));
    auto paced = test::TestReply::text(build.archive, 200, "application/gzip");
    // 256 KiB pieces with piece_pause after each; at the default 150 ms that is at most about 1.7
    // MB a second.
    paced.piece_size = 256 * 1024;
    paced.piece_pause = options.piece_pause;
    site_.serve("/builds/" + name, std::move(paced));
    // Each version alone, at full speed, for installing it before the window opens.
    const std::string release = fmt::format("/releases/{}", sample.version);
    // Both manifests are made before the next statement moves the archive out, since manifest_of
    // reads build.archive.size().
    site_.serve(release + "/game-version.json", manifest_of(release + "/" + name));
    site_.serve(release + "/" + name,
                test::TestReply::text(std::move(build.archive), 200, "application/gzip"));
  }
}

void DemoSite::script_account() {
  // StartBrowserSignIn hands out this site's own sign-in page with a 15-minute expiry, and the
  // refresh expiry lies 30 days ahead.
  std::lock_guard lock(account_mutex_);
  account_.script("GetMe", Json::array({AccountPeer::message({{"account", demo_account()}})}),
                  true);
  account_.script("GetJoinTicket",
                  Json::array({AccountPeer::message(
                      {{"joinTicket", demo_join_ticket()},
                       {"refreshExpiresAt", timestamp(now_plus(std::chrono::hours(24 * 30)))}})}),
                  true);
  account_.script("SignOut", Json::array({AccountPeer::message(Json::object())}), true);
  account_.script("StartBrowserSignIn",
                  Json::array({AccountPeer::message(
                      {{"requestId", kRequestId},
                       {"url", sign_in_page()},
                       {"expiresAt", timestamp(now_plus(std::chrono::minutes(15)))}})}),
                  true);
}

std::vector<Json> DemoSite::sign_in_starts() {
  std::lock_guard lock(account_mutex_);
  std::vector<Json> starts;
  for (auto& call : account_.requests()) {
    // Calls of other paths carry a null method; requests are the peer's protobuf JSON.
    if (call.value("method", Json()) == "StartBrowserSignIn" && call.contains("request"))
      starts.push_back(std::move(call["request"]));
  }
  return starts;
}

// The loopback port of the launcher's latest StartBrowserSignIn, or 0 when there was none.
int DemoSite::latest_sign_in(int* intent) {
  const auto starts = sign_in_starts();
  // No call yet gives 0, and intent keeps the value the caller set.
  if (starts.empty()) return 0;
  const Json& request = starts.back();
  const Json port = request.value("loopbackPort", Json(0));
  // A missing port defaults to 0 and so reads as none, as does a negative, fractional or too-large
  // one. E.g. {"loopbackPort":51234} with no intent gives 51234 and intent 1.
  if (!port.is_number_unsigned() || port.get<std::uint64_t>() > 65535) return 0;
  const Json wanted = request.value("intent", Json(1));
  // A missing or non-integer intent counts as 1; intent may be null when the caller needs only the
  // port.
  if (intent) *intent = wanted.is_number_integer() ? wanted.get<int>() : 1;
  return port.get<int>();
}

// The peer tells nobody of its calls, so they are read back a few times a second; the account
// server answers every StartBrowserSignIn with the sign-in page.
void DemoSite::watch_sign_ins(std::stop_token stop,
                              const std::function<void(const std::string&)>& handed_out) {
  std::mutex pause_mutex;
  std::condition_variable_any pause;
  std::size_t told = 0;
  while (!stop.stop_requested()) {
    // told remembers how many starts were reported. Each new StartBrowserSignIn therefore triggers
    // exactly one callback, even when several arrive between polls.
    for (const std::size_t started = sign_in_starts().size(); told < started; ++told)
      handed_out(sign_in_page());
    std::unique_lock lock(pause_mutex);
    // The predicate is never true, so this is a 200 ms sleep that ends early when stop is
    // requested; the local mutex and condition variable exist only for it.
    pause.wait_for(lock, stop, std::chrono::milliseconds(200), [] { return false; });
  }
}

test::TestReply DemoSite::sign_in_page_reply() {
  int intent = 1;
  // Without a waiting sign-in, the page answers 404.
  if (latest_sign_in(&intent) == 0)
    return html_reply(html_page("Tarnwick account (demo)",
                                "<h1>No sign-in is waiting</h1><p>Start one in the launcher.</p>"),
                      404);
  // Intent 2 words the page as creating the account; any other value words it as a plain sign-in.
  const char* question = intent == 2
                             ? "Create the account <b>Demo Player#0001</b> and sign in?"
                             : "Sign in to the Tarnwick launcher as <b>Demo Player#0001</b>?";
  return html_reply(html_page(
      "Tarnwick account (demo)",
      fmt::format("<h1>Tarnwick account</h1><p>This local page stands in for the account site.</p>"
                  "<p>{}</p><p><a style=\"color:#e0b65a\" href=\"/account/confirm\">Continue</a>"
                  " &nbsp; <a style=\"color:#e0b65a\" href=\"/account/cancel\">Cancel</a></p>",
                  question)));
}

// Sends the browser back to the launcher's loopback return address, as the account site would.
test::TestReply DemoSite::browser_return(bool confirmed) {
  int intent = 1;
  const int port = latest_sign_in(&intent);
  if (port == 0)
    return html_reply(html_page("Tarnwick account (demo)", "<h1>No sign-in is waiting</h1>"), 404);
  // Cancel sends the browser back with an error and no code.
  std::string query = "error=cancelled";
  if (confirmed) {
    std::lock_guard lock(account_mutex_);
    // Counted under the peer's lock. The first confirm gives n = 1, so code demo-code-1, refresh
    // token demo-refresh-1 and session demo-session-1.
    const int n = ++codes_given_;
    // The code is good for one FinishBrowserSignIn; after it the server refuses it.
    account_.script(
        "FinishBrowserSignIn",
        Json::array({AccountPeer::message(
                         {{"session",
                           {{"refreshToken", fmt::format("demo-refresh-{}", n)},
                            {"sessionId", fmt::format("demo-session-{}", n)},
                            {"refreshExpiresAt", timestamp(now_plus(std::chrono::hours(24 * 30)))},
                            {"account", demo_account()},
                            {"joinTicket", demo_join_ticket()}}},
                          {"newAccount", intent == 2}}),
                     AccountPeer::error("invalid_argument", "code_invalid: already used")}),
        true);
    query = fmt::format("code=demo-code-{}", n);
  }
  // A 303 makes the browser follow with GET to the launcher's loopback /done, with the request id
  // passed back as state.
  return test::TestReply::redirect(
      303, fmt::format("http://127.0.0.1:{}/done?{}&state={}", port, query, kRequestId));
}

}  // namespace tw::demo
