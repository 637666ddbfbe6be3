#pragma once
// UTF-8 as the launcher checks and repairs it: one decoder for every text that comes from outside.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// Decodes the scalar value at text[i] and moves i past it; none (i unchanged) for a sequence that
// is not valid UTF-8 (overlong, surrogate, beyond U+10FFFF, cut short).
std::optional<char32_t> decode_utf8_at(std::string_view text, std::size_t& i);

bool utf8_is_valid(std::string_view text);

// Each maximal invalid part becomes U+FFFD, as the usual lossy decoders do.
std::string lossy_utf8(std::string_view bytes);

// The number of Unicode scalar values of valid UTF-8 text.
std::size_t count_scalar_values(std::string_view text);

}  // namespace tw
