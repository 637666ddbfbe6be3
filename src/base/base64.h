#pragma once
// Standard base64 (alphabet with "+" and "/", "=" padding), and its URL-safe form.
#include <optional>
#include <string>
#include <string_view>

namespace tw {

std::string base64_encode(std::string_view bytes);
// Only the canonical padded form is accepted; anything else gives none.
std::optional<std::string> base64_decode(std::string_view text);
// The URL-safe alphabet ("-" and "_") without padding.
std::string base64url_encode_unpadded(std::string_view bytes);

}  // namespace tw
