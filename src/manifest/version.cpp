/*
 * Parses semantic version text into Version and orders versions. parse_semver reads the three
 * numbers with read_number, then an optional pre-release after '-' and optional build metadata
 * after '+' with read_identifiers. All of these share one position, and any leftover character is
 * an error. compare_precedence orders by the numbers and the pre-release lists, while operator<=>
 * adds the build lists as a tie-break. parse_version wraps the parser's message in a
 * ManifestError, and version_text writes a version back in canonical form.
 */
#include "manifest/version.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace tw {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), is_digit);
}

std::string describe_char(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7f) return fmt::format("'\\u{{{:x}}}'", u);
  if (u >= 0x80) return "a non-ASCII character";
  return fmt::format("'{}'", c);
}

// Reads one of the three numbers at pos and moves pos past it.
Result<std::uint64_t> read_number(std::string_view text, std::size_t& pos, const char* name) {
  std::size_t start = pos;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  // No digit at pos: the message tells end of input apart from a wrong character, so "1." fails
  // with "unexpected end of input while parsing minor version number".
  if (pos == start) {
    if (start == text.size())
      return fail(fmt::format("unexpected end of input while parsing {} version number", name));
    return fail(fmt::format("unexpected character {} while parsing {} version number",
                            describe_char(text[start]), name));
  }
  std::string_view digits = text.substr(start, pos - start);
  // A lone "0" is allowed, but "01" fails.
  if (digits.size() > 1 && digits[0] == '0')
    return fail(fmt::format("invalid leading zero in {} version number", name));
  std::uint64_t value = 0;
  // A digit run too large for 64 bits, such as "18446744073709551616", makes from_chars report out
  // of range, and the text is rejected.
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size())
    return fail(fmt::format("value of {} version number exceeds u64::MAX", name));
  return value;
}

// Reads dot-separated identifiers up to `stop` (or the end).
Result<std::vector<std::string>> read_identifiers(std::string_view text, std::size_t& pos,
                                                  char stop, const char* what,
                                                  bool numeric_no_leading_zero) {
  std::vector<std::string> out;
  for (;;) {
    std::size_t start = pos;
    while (pos < text.size() && is_ident_char(text[pos])) ++pos;
    std::string_view ident = text.substr(start, pos - start);
    // An empty segment comes from texts such as "1.0.0-", "1.0.0-a..b" or "1.0.0-+x". A character
    // that is not an identifier character, '.' or stop is reported as unexpected instead.
    if (ident.empty()) {
      if (pos < text.size() && text[pos] != '.' && text[pos] != stop)
        return fail(fmt::format("unexpected character {} while parsing {}",
                                describe_char(text[pos]), what));
      return fail(fmt::format("empty identifier segment in {}", what));
    }
    // Only all-digit identifiers are held to the leading-zero rule, and only for the pre-release:
    // "1.0.0-01" fails, while "1.0.0-0a" and "1.0.0+01" pass.
    if (numeric_no_leading_zero && ident.size() > 1 && ident[0] == '0' && all_digits(ident))
      return fail(fmt::format("invalid leading zero in {} identifier", what));
    out.emplace_back(ident);
    // Returning at stop leaves pos on it, so parse_semver then sees the '+' and reads the build
    // metadata. For build metadata stop is '\0', so a NUL byte ends the list and is then reported
    // as a leftover character.
    if (pos == text.size() || text[pos] == stop) return out;
    if (text[pos] != '.')
      return fail(
          fmt::format("unexpected character {} while parsing {}", describe_char(text[pos]), what));
    ++pos;
  }
}

// Numeric identifiers compare by value, written without leading zeros: by length, then digits.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    std::size_t i = 0;
    while (i + 1 < s.size() && s[i] == '0') ++i;
    return s.substr(i);
  };
  std::string_view sa = strip(a), sb = strip(b);
  // Without leading zeros, a longer digit run is a larger number ("10" above "9"), and runs of
  // equal length compare as text ("123" below "129").
  if (sa.size() != sb.size()) return sa.size() <=> sb.size();
  return sa.compare(sb) <=> 0;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    if (auto c = compare_numeric(a, b); c != 0) return c;
    // Example: build identifiers "01" and "1" have the same value, so text decides and "01" orders
    // below "1".
    return a.compare(b) <=> 0;  // same value, different leading zeros (build metadata only)
  }
  // A numeric identifier orders below an alphanumeric one, so "1.0.0-1" is below "1.0.0-alpha".
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  // When one list is a prefix of the other, the longer one orders above, so "alpha" is below
  // "alpha.1".
  return a.size() <=> b.size();
}

}  // namespace

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version without pre-release orders above the same version with one.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  return compare_lists(a.pre_release, b.pre_release);
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = compare_precedence(a, b); c != 0) return c;
  return compare_lists(a.build, b.build);
}

Result<Version> parse_semver(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semantic version");
  Version v;
  std::size_t pos = 0;
  // The names and fields arrays are parallel, so each error names the component being read. The i
  // < 2 check requires a '.' after major and minor but not after patch.
  const char* names[] = {"major", "minor", "patch"};
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto number = read_number(text, pos, names[i]);
    if (!number) return fail(number.error());
    *fields[i] = *number;
    if (i < 2) {
      if (pos == text.size())
        return fail(
            fmt::format("unexpected end of input while parsing {} version number", names[i + 1]));
      if (text[pos] != '.')
        return fail(fmt::format("unexpected character {} after {} version number",
                                describe_char(text[pos]), names[i]));
      ++pos;
    }
  }
  // A '-' counts only right after patch; a '+' may follow patch directly with no pre-release.
  if (pos < text.size() && text[pos] == '-') {
    ++pos;
    auto pre = read_identifiers(text, pos, '+', "pre-release identifier", true);
    if (!pre) return fail(pre.error());
    v.pre_release = std::move(*pre);
  }
  if (pos < text.size() && text[pos] == '+') {
    ++pos;
    auto build = read_identifiers(text, pos, '\0', "build metadata", false);
    if (!build) return fail(build.error());
    v.build = std::move(*build);
  }
  if (pos < text.size())
    return fail(fmt::format("unexpected character {} after patch version number",
                            describe_char(text[pos])));
  return v;
}

Result<Version, ManifestError> parse_version(std::string_view text) {
  auto parsed = parse_semver(text);
  if (!parsed)
    return fail_with(
        ManifestError{manifest_error::InvalidVersion{std::string(text), parsed.error()}});
  return std::move(*parsed);
}

std::string version_text(const Version& v) {
  std::string out = fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
  // join writes nothing for an empty list, so "1.2.3" comes back without a trailing '-' or '+'.
  auto join = [&](char lead, const std::vector<std::string>& ids) {
    if (ids.empty()) return;
    out.push_back(lead);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i) out.push_back('.');
      out += ids[i];
    }
  };
  join('-', v.pre_release);
  join('+', v.build);
  return out;
}

}  // namespace tw
