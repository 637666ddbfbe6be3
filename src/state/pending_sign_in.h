#pragma once
// A browser sign-in that waits for the browser's return.
#include <cstdint>
#include <optional>
#include <string>

#include "base/oneshot.h"

namespace tw {

struct PendingSignIn {
  std::string sign_in_url;
  std::optional<OneShotSender> cancel;  // taken out and fired by account_cancel
  std::uint64_t attempt = 0;
};

}  // namespace tw
