#pragma once
// Unicode White_Space on UTF-8 text: trimming and the blank test.
#include <string>
#include <string_view>

namespace tw {

// The length of the white-space character at the start of text, 0 when there is none.
std::size_t white_space_prefix(std::string_view text);
// The length of the white-space character that ends text, 0 when there is none.
std::size_t white_space_suffix(std::string_view text);

std::string_view trim_unicode_white_space(std::string_view text);
bool is_unicode_blank(std::string_view text);  // true for the empty text

}  // namespace tw
