/*
 * Decodes UTF-8 by the well-formed rules: a lead byte sets the length and the allowed range of the
 * second byte, which shuts out overlong forms, surrogates and values above U+10FFFF.
 * decode_utf8_at is the base for validation and lossy conversion; lossy conversion uses
 * valid_prefix to decide how many bytes one replacement character covers.
 */
#include "base/utf8.h"

namespace tw {
namespace {

struct LeadByte {
  std::size_t length = 0;           // 0: never the start of a valid sequence
  unsigned char second_min = 0x80;  // the range of the second byte that keeps it valid
  unsigned char second_max = 0xBF;
};

LeadByte lead_of(unsigned char b) {
  if (b < 0x80) return {1};
  if (b >= 0xC2 && b <= 0xDF) return {2};
  if (b == 0xE0) return {3, 0xA0, 0xBF};  // no overlong forms
  if (b == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (b >= 0xE1 && b <= 0xEF) return {3};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4};
  if (b == 0xF4) return {4, 0x80, 0x8F};  // nothing beyond U+10FFFF
  return {};
}

// How many bytes from i form a valid prefix of a sequence (the whole length when complete).
std::size_t valid_prefix(std::string_view text, std::size_t i, const LeadByte& lead) {
  if (lead.length == 0) return 0;
  std::size_t n = 1;
  while (n < lead.length && i + n < text.size()) {
    const auto b = static_cast<unsigned char>(text[i + n]);
    // Only the second byte has a narrowed range; later bytes just need the 10xxxxxx continuation
    // form.
    const bool ok = n == 1 ? (b >= lead.second_min && b <= lead.second_max) : (b & 0xC0) == 0x80;
    if (!ok) break;
    ++n;
  }
  return n;
}

}  // namespace

std::optional<char32_t> decode_utf8_at(std::string_view text, std::size_t& i) {
  // i must be below text.size(). On failure, i is left unchanged.
  const auto b0 = static_cast<unsigned char>(text[i]);
  const LeadByte lead = lead_of(b0);
  if (lead.length == 0 || valid_prefix(text, i, lead) != lead.length) return std::nullopt;
  // The mask keeps the payload bits of the lead byte for each length; index 0 is never used.
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t value = b0 & kLeadMask[lead.length];
  for (std::size_t k = 1; k < lead.length; ++k) {
    // Example: C3 A9 gives (0x03 << 6) | 0x29, which is U+00E9.
    value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  i += lead.length;
  return value;
}

bool utf8_is_valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (!decode_utf8_at(text, i)) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t start = i;
    if (decode_utf8_at(bytes, i)) {
      out.append(bytes.substr(start, i - start));
      continue;
    }
    out += "\uFFFD";
    const std::size_t prefix =
        valid_prefix(bytes, i, lead_of(static_cast<unsigned char>(bytes[i])));
    // A valid but cut-off prefix becomes one U+FFFD: E2 82 followed by "A" gives U+FFFD then "A".
    // A byte that cannot start a sequence becomes its own U+FFFD.
    i += prefix == 0 ? 1 : prefix;
  }
  return out;
}

std::size_t count_scalar_values(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    // Counts the bytes that are not continuation bytes; this is exact only for valid UTF-8, since
    // nothing is checked.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace tw
