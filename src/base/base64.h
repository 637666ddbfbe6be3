#pragma once
// Standard base64 (alphabet with "+" and "/", "=" padding).
#include <optional>
#include <string>
#include <string_view>

namespace tw {

std::string base64_encode(std::string_view bytes);
// Only the canonical padded form is accepted; anything else gives none.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tw
