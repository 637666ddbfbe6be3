/*
 * Text helpers built on decode_utf8_at: white-space trimming, ASCII case folding, escaping of
 * characters that break a line, and redaction of secrets. redact marks every occurrence of every
 * secret with mark_occurrences, then writes one kRedactedMark for each covered run.
 */
#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/utf8.h"

namespace tw {

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = text.size();
  // begin and end cover the first to the last character that is not white space; " a " gives begin
  // 1 and end 2, so the result is "a".
  std::size_t end = 0;  // one past the last scalar value that is not white space
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    auto c = decode_utf8_at(text, i);
    // An invalid byte advances by one and counts as text that is not white space.
    if (!c) ++i;
    if (!c || !is_unicode_white_space(*c)) {
      if (begin == text.size()) begin = start;
      end = i;
    }
  }
  // When no character counts, begin stays at the size and end at 0, so the result is empty.
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

bool is_unicode_blank(std::string_view text) {
  return trim_unicode_white_space(text).empty();
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Only ASCII letters fold; other bytes, UTF-8 ones included, must match exactly.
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
      // An invalid byte is copied as it is, and the scan moves to the next byte.
      out.push_back(text[i++]);
    } else if (is_unsafe_in_one_line(*c)) {
      append_backslash_escape(out, *c);
    } else {
      out.append(text, start, i - start);
    }
  }
  return out;
}

namespace {

// For every occurrence of pattern in text (overlapping ones included), reach[start] becomes at
// least the end of that occurrence. Knuth-Morris-Pratt: linear in both lengths, whatever repeats
// the two hold.
void mark_occurrences(std::string_view text, std::string_view pattern,
                      std::vector<std::size_t>& reach) {
  std::vector<std::size_t> border(pattern.size(), 0);
  // border[i] is the length of the longest proper prefix of pattern[0..i] that is also its suffix;
  // after a mismatch, matching resumes from there instead of restarting.
  for (std::size_t i = 1, k = 0; i < pattern.size(); ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = border[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    border[i] = k;
  }
  for (std::size_t i = 0, k = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != pattern[k]) k = border[k - 1];
    if (text[i] == pattern[k]) ++k;
    if (k == pattern.size()) {
      const std::size_t start = i + 1 - k;
      reach[start] = std::max(reach[start], i + 1);
      // Falling back to the border instead of 0 keeps overlapping matches: "aa" in "aaa" sets
      // reach[0] to 2 and reach[1] to 3.
      k = border[k - 1];
    }
  }
}

}  // namespace

std::string redact(std::string_view text, std::initializer_list<std::string_view> secrets) {
  std::vector<std::size_t> reach(text.size(), 0);
  for (std::string_view secret : secrets) {
    if (!secret.empty()) mark_occurrences(text, secret, reach);
  }
  std::string out;
  out.reserve(text.size());
  std::size_t covered_until = 0;
  bool in_run = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // covered_until is a running maximum, so overlapping and nested occurrences merge into one
    // run. In "xabcy" with the secrets "ab" and "bc", bytes 1 to 3 are covered, giving
    // "x[redacted]y".
    covered_until = std::max(covered_until, reach[i]);
    const bool covered = i < covered_until;
    if (!covered) {
      out.push_back(text[i]);
    } else if (!in_run) {
      out += kRedactedMark;  // one mark for each run of secret bytes
    }
    // in_run records whether the last byte was covered, so a run gets its mark only once.
    in_run = covered;
  }
  return out;
}

}  // namespace tw
