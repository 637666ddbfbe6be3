#pragma once
// Semantic versions (Semantic Versioning 2.0.0): parsing and ordering.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "manifest/manifest_error.h"

namespace tw {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, empty when none
  std::vector<std::string> build;        // dot-separated identifiers, empty when none

  // The full order: precedence first, then the build metadata as a tie-break, so two versions
  // that differ only in build metadata are ordered and never equal.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) = default;
};

// Precedence as Semantic Versioning 2.0.0 defines it: build metadata plays no part.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

// The parser's own message for a text that is not a semantic version.
Result<Version> parse_semver(std::string_view text);

// Parses without trimming; the error is ManifestError InvalidVersion with a copy of the text.
Result<Version, ManifestError> parse_version(std::string_view text);

// The canonical text of a version ("1.2.3-rc.1+build.5").
std::string version_text(const Version& version);

}  // namespace tw
