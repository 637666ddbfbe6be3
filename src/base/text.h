#pragma once
// Small text rules shared by the readers of outside input.
#include <string_view>

namespace tw {

// Unicode White_Space.
bool is_unicode_white_space(char32_t c);
// The text without leading and trailing Unicode white space. Bytes that are not valid UTF-8 are
// never white space.
std::string_view trim_unicode_white_space(std::string_view text);
bool is_unicode_blank(std::string_view text);  // true for the empty text

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace tw
