#pragma once
// Signing out on this computer: the account API is told (best effort) and session.json removed.
#include "account/account_status.h"
#include "base/result.h"

namespace tw {

struct AppState;

inline constexpr std::string_view SIGNED_OUT_TEXT = "Signed out.";
inline constexpr std::string_view SIGNED_OUT_LOCALLY_TEXT =
    "Signed out on this computer. The account server could not be reached, so the account site "
    "lists this device until you remove it there.";

// Always "signedOut" with a notice; the error is the missing home folder's text.
Result<AccountStatus> account_sign_out(AppState& state);

}  // namespace tw
