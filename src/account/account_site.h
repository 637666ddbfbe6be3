#pragma once
// The account site's built-in address (scheme and host, no trailing "/").
#include <string_view>

namespace tw {

inline constexpr std::string_view ACCOUNT_SITE_URL = "https://account.tarnwick.com";

}  // namespace tw
