#include "base/text.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace tw {

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;  // one past the last scalar value that is not white space
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    auto c = decode_utf8_at(text, i);
    if (!c) ++i;
    if (!c || !is_unicode_white_space(*c)) {
      if (begin == text.size()) begin = start;
      end = i;
    }
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

bool is_unicode_blank(std::string_view text) {
  return trim_unicode_white_space(text).empty();
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool is_control_character(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

bool is_unsafe_in_one_line(char32_t c) {
  return is_control_character(c) || c == 0x2028 || c == 0x2029 || c == 0x061c || c == 0x200e ||
         c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

void append_backslash_escape(std::string& out, char32_t c) {
  switch (c) {
    case '\t':
      out += "\\t";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\0':
      out += "\\0";
      break;
    default:
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
  }
}

std::string escape_for_one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    auto c = decode_utf8_at(text, i);
    if (!c) {
      out.push_back(text[i++]);
    } else if (is_unsafe_in_one_line(*c)) {
      append_backslash_escape(out, *c);
    } else {
      out.append(text, start, i - start);
    }
  }
  return out;
}

}  // namespace tw
