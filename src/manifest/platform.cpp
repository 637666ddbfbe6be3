/*
 * Accepts the state's platform identifier only when it is non-empty, is neither "." nor "..", and
 * holds no slash, backslash or control character; otherwise none.
 */
#include "manifest/platform.h"

#include <algorithm>

namespace tw {

bool is_safe_platform_identifier(std::string_view platform) {
  if (platform.empty() || platform == "." || platform == "..") return false;
  return std::none_of(platform.begin(), platform.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || u < 0x20 || u == 0x7f;
  });
}

std::optional<std::string> supported_platform(const AppState& st) {
  if (st.platform && is_safe_platform_identifier(*st.platform)) return st.platform;
  return std::nullopt;
}

}  // namespace tw
