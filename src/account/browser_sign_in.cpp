/*
 * Starts a browser sign-in and answers before it finishes. It binds a loopback server first,
 * because its port goes into the request. It derives a PKCE pair from 32 random bytes and asks the
 * API for the sign-in page's address. The address is checked before use, and the attempt is stored
 * as the app's single pending sign-in, together with the sending end of a cancel channel. Then the
 * browser is opened and the loopback server, verifier and cancel receiver are handed to the
 * finishing task, which reports the outcome as the "account" event.
 */
#include "account/browser_sign_in.h"

#include <fmt/format.h>

#include "account/finish_sign_in.h"
#include "account/pkce.h"
#include "base/json.h"
#include "base/log.h"
#include "config/deployment.h"
#include "state/app_state.h"

namespace tw {
namespace {

constexpr std::size_t kVerifierRandomBytes = 32;

Notice error_notice(std::string text) {
  return new_notice(NoticeTone::Error, std::move(text));
}

bool sign_in_pending(AppState& st) {
  return st.pending_sign_in.with(
      [](const std::optional<PendingSignIn>& slot) { return slot.has_value(); });
}

std::string start_failure_text(const ApiError& error) {
  // Rate limiting is recognised either by the status code or by the "rate_limited" reason in the
  // message.
  if (error.code == ErrorCode::ResourceExhausted || error_reason(error.message) == "rate_limited")
    return "Too many sign-in attempts from this network. Wait a few minutes and try again.";
  if (error.code == ErrorCode::DeadlineExceeded || error.code == ErrorCode::Unavailable)
    return "Couldn't reach the account server. Check your internet connection and try again.";
  return fmt::format("The sign-in could not start ({}). Try again.", error.message);
}

// The account site's host: its address without the scheme and without a trailing "/".
std::string_view account_site_host() {
  std::string_view site = ACCOUNT_SITE;
  if (auto scheme = site.find("://"); scheme != std::string_view::npos)
    site.remove_prefix(scheme + 3);
  while (!site.empty() && site.back() == '/') site.remove_suffix(1);
  return site;
}

}  // namespace

bool sign_in_address_accepted(std::string_view address, std::string_view api_base) {
  if (address.starts_with("https://")) return true;
  return address.starts_with("http://") && api_base.starts_with("http://");
}

Result<AccountStatus> account_sign_in(const std::shared_ptr<shell::AppHandle>& app, AppState& st,
                                      SignInIntent intent, const SignInLimits& limits) {
  // A second request while one is pending starts nothing new and just reports "waiting".
  if (sign_in_pending(st)) return waiting_status();
  auto path = session_file_path();
  if (!path) return fail(path.take_error());

  auto server = LoopbackServer::start(st.runtime->io(), limits.loopback);
  if (!server) {
    log::error(log::kAccount, "loopback bind: {}", server.error());
    return signed_out_status(
        error_notice("Couldn't open a local port for the sign-in: " + server.error()));
  }
  // From here on, every return closes the server.
  auto random = secure_random_bytes(kVerifierRandomBytes);
  if (!random)
    return signed_out_status(error_notice("Couldn't make a sign-in key: " + random.error()));
  // Only the challenge goes to the server. The verifier stays local until the finishing task
  // exchanges the code.
  PkcePair pkce = pkce_pair_from_bytes(*random);

  StartBrowserSignInRequest request;
  request.client_name = std::string(SIGN_IN_CLIENT_NAME);
  request.loopback_port = server->port();
  request.code_challenge = pkce.challenge;
  // The API receives the enum's number: 1 for SignIn, 2 for Register.
  request.intent = static_cast<std::int32_t>(intent);
  auto reply = st.api->start_browser_sign_in(request);
  if (!reply) {
    log::warn(log::kAccount, "start browser sign-in: {}", format_api_error(reply.error()));
    return signed_out_status(error_notice(start_failure_text(reply.error())));
  }
  const std::string address = std::move(reply->url);
  if (!sign_in_address_accepted(address, st.api_base)) {
    // Quoted: the address comes from the server and must not add lines to the log.
    log::error(log::kAccount, "start browser sign-in: refusing to open {}", tw::quoted(address));
    return signed_out_status(
        error_notice("The account server sent an unexpected address. Try again later."));
  }
  log::info(log::kAccount, "browser sign-in started ({}) on 127.0.0.1:{}, waiting up to {}s",
            intent == SignInIntent::Register ? "Register" : "SignIn", server->port(),
            std::chrono::duration_cast<std::chrono::seconds>(limits.timeout).count());

  // The attempt number lets the finishing task clear the pending slot only while it still holds
  // this attempt.
  const std::uint64_t attempt = st.next_sign_in_attempt.fetch_add(1);
  auto [cancel_sender, cancel_receiver] = make_oneshot();
  // The check and the store happen under one lock, so only one of two concurrent calls can fill
  // the slot.
  bool stored = st.pending_sign_in.with([&](std::optional<PendingSignIn>& slot) {
    if (slot) return false;
    slot = PendingSignIn{address, std::move(cancel_sender), attempt};
    return true;
  });
  // Another sign-in was stored meanwhile: this attempt is abandoned and its port closes.
  if (!stored) return waiting_status();

  AccountStatus answer = waiting_status();
  // A failed browser launch does not end the attempt. The answer stays "waiting", with a notice
  // naming the account site's host.
  if (auto opened = app->open_url(address); !opened) {
    log::warn(log::kLib, "opening the browser failed: {}", opened.error());
    answer.notice = error_notice(
        fmt::format("Couldn't open your browser. Press Open the page again, or open{}{} yourself.",
                    std::string(20, ' '), account_site_host()));
  }
  // The server, verifier and cancel receiver move into the task, which owns them from here on.
  spawn_finish_browser_sign_in(
      *st.runtime,
      FinishSignInInputs{app, *st.api, st.api_base, *path, std::move(pkce.verifier), limits.timeout,
                         std::move(*server), attempt, std::move(cancel_receiver)});
  return answer;
}

}  // namespace tw
