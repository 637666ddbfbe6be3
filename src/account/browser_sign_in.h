#pragma once
// account_sign_in: starts a browser sign-in and answers "waiting" at once; the finishing task
// does the rest.
#include <chrono>
#include <memory>
#include <string_view>

#include "account/account_status.h"
#include "account/loopback_server.h"
#include "shell/shell.h"

namespace tw {

struct AppState;

inline constexpr std::chrono::seconds BROWSER_SIGN_IN_TIMEOUT{930};
inline constexpr std::string_view SIGN_IN_CLIENT_NAME = "Launcher on Linux";

enum class SignInIntent { SignIn = 1, Register = 2 };

struct SignInLimits {
  std::chrono::steady_clock::duration timeout = BROWSER_SIGN_IN_TIMEOUT;
  LoopbackLimits loopback;
};

// The sign-in page address is opened only when it is https, or http while the API base is http
// as well (exact, case-sensitive).
bool sign_in_address_accepted(std::string_view address, std::string_view api_base);

// "waiting" or "signedOut" with a notice; the error is the missing home folder's text.
Result<AccountStatus> account_sign_in(const std::shared_ptr<shell::AppHandle>& app, AppState& st,
                                      SignInIntent intent, const SignInLimits& limits = {});

}  // namespace tw
