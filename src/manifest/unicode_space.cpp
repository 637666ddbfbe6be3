/*
 * Trims Unicode White_Space from both ends of UTF-8 text one character at a time. Each step
 * matches either a single ASCII space byte or a whole multi-byte sequence from a fixed list. Text
 * counts as blank when trimming leaves nothing.
 */
#include "manifest/unicode_space.h"

namespace tw {
namespace {

// The White_Space characters beyond ASCII, in UTF-8.
constexpr std::string_view kMultiByte[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001",
                                           "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                           "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                           "\u2029", "\u202F", "\u205F", "\u3000"};

bool is_ascii_space(char c) {
  // The range '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

std::size_t white_space_prefix(std::string_view text) {
  if (text.empty()) return 0;
  if (is_ascii_space(text.front())) return 1;
  for (auto ws : kMultiByte)
    if (text.starts_with(ws)) return ws.size();
  return 0;
}

std::size_t white_space_suffix(std::string_view text) {
  if (text.empty()) return 0;
  if (is_ascii_space(text.back())) return 1;
  for (auto ws : kMultiByte)
    if (text.ends_with(ws)) return ws.size();
  return 0;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  while (std::size_t n = white_space_prefix(text)) text.remove_prefix(n);
  while (std::size_t n = white_space_suffix(text)) text.remove_suffix(n);
  return text;
}

bool is_unicode_blank(std::string_view text) {
  return trim_unicode_white_space(text).empty();
}

}  // namespace tw
