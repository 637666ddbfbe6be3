#pragma once
// Small text rules shared by the readers of outside input.
#include <initializer_list>
#include <string>
#include <string_view>

namespace tw {

// Unicode White_Space.
bool is_unicode_white_space(char32_t c);
// The text without leading and trailing Unicode white space. Bytes that are not valid UTF-8 are
// never white space.
std::string_view trim_unicode_white_space(std::string_view text);
bool is_unicode_blank(std::string_view text);  // true for the empty text

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The Unicode control characters: C0, DEL and C1.
bool is_control_character(char32_t c);
// Characters that reorder or break the text around them when shown: the controls, the line and
// paragraph separators and the bidirectional formatting characters (Bidi_Control).
bool is_unsafe_in_one_line(char32_t c);
// The backslash escape of c: \t, \r, \n, \0, else \u{hex} in lower case.
void append_backslash_escape(std::string& out, char32_t c);

// The text with every character of is_unsafe_in_one_line escaped, so that it prints on one line
// as it reads. Other text, invalid UTF-8 included, is kept byte for byte.
std::string escape_for_one_line(std::string_view text);

inline constexpr std::string_view kRedactedMark = "[redacted]";
// The text with every run of bytes that belongs to an occurrence of one of the secrets replaced by
// one kRedactedMark. The marks are never searched again, so a secret that occurs in the mark, a
// secret inside another and overlapping occurrences are all covered; empty secrets are ignored.
std::string redact(std::string_view text, std::initializer_list<std::string_view> secrets);

}  // namespace tw
