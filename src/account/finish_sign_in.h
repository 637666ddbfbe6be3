#pragma once
// The end of a browser sign-in: waits for the browser's return, a cancel or the time limit,
// finishes the sign-in at the account API and saves it, answers the browser, then closes the
// loopback server, frees the pending slot, tells the page ("account") and brings main forward.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "account/loopback_server.h"
#include "base/oneshot.h"
#include "base/runtime.h"
#include "client/api_client.h"
#include "shell/shell.h"

namespace tw {

inline constexpr std::string_view SIGN_IN_EXPIRED_TEXT =
    "The sign-in request expired (15 minutes). Start again.";

struct FinishSignInInputs {
  std::shared_ptr<shell::AppHandle> app;
  ApiClient client;  // without a bearer token
  std::string api_base;
  std::filesystem::path session_path;
  std::string verifier;
  std::chrono::steady_clock::duration timeout;  // counted from the task's first run
  LoopbackServer server;
  std::uint64_t attempt = 0;
  OneShotReceiver cancel;
};

// Detached. The wait holds no thread (it lives on the event loop); the handling of the event it
// takes, the API call and the tail run on a worker.
void spawn_finish_browser_sign_in(Runtime& runtime, FinishSignInInputs inputs);

}  // namespace tw
