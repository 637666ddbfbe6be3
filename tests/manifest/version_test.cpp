/*
 * Checks parse_version against strict semantic versioning and the round trip through version_text.
 * It also checks two orderings: compare_precedence, which ignores build metadata, and the
 * comparison operators, which use build metadata only to break a precedence tie.
 */
#include "manifest/version.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

// Records a failed parse but returns a default Version so the test goes on.
Version must_parse(const char* text) {
  auto v = parse_version(text);
  EXPECT_TRUE(v.ok()) << text;
  return v ? *v : Version{};
}

TEST(Version, ParsesAllParts) {
  Version v = must_parse("1.22.333-rc.1.x-y+build.007");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 22u);
  EXPECT_EQ(v.patch, 333u);
  EXPECT_EQ(v.pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(v.build, (std::vector<std::string>{"build", "007"}));
  // The text round-trips unchanged, including the leading zeros of build identifier 007.
  EXPECT_EQ(version_text(v), "1.22.333-rc.1.x-y+build.007");
}

TEST(Version, RefusesWhatIsNotSemver) {
  // Covers leading zeros in core and numeric pre-release parts, empty parts and identifiers,
  // non-ASCII text, a fourth part, and a major too large for the integer. Each must give
  // InvalidVersion holding the input unchanged and a non-empty reason.
  for (const char* text : {"", "v1.0.0", " 1.0.0", "1.0.0 ", "1.0", "1", "01.0.0", "1.00.0",
                           "1.0.0-", "1.0.0-01", "1.0.0-a..b", "1.0.0+", "1.0.0+a..b", "1.0.0-é",
                           "1.0.0.0", "1.0.x", "99999999999999999999.0.0"}) {
    auto v = parse_version(text);
    ASSERT_FALSE(v.ok()) << text;
    const auto* e = std::get_if<manifest_error::InvalidVersion>(&v.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text, text);
    EXPECT_FALSE(e->error.empty());
    EXPECT_EQ(format_manifest_error(v.error()),
              "invalid version " + std::string(text) + ": " + e->error);
  }
}

TEST(Version, LeadingZerosAllowedInBuildMetadata) {
  EXPECT_TRUE(parse_version("1.0.0+001").ok());
  EXPECT_TRUE(parse_version("1.0.0-0a").ok());  // alphanumeric, not numeric
}

// Each row orders strictly below the next.
TEST(Version, PrecedenceChain) {
  // Numeric identifiers compare as numbers (beta.2 below beta.11) and rank below alphanumeric
  // ones. A shorter identifier list is lower, and a pre-release is below its release.
  const char* chain[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                         "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                         "1.0.1",        "1.2.0",         "1.10.0",           "2.0.0-0",
                         "2.0.0",        "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    Version a = must_parse(chain[i]), b = must_parse(chain[i + 1]);
    EXPECT_TRUE(compare_precedence(a, b) < 0) << chain[i] << " < " << chain[i + 1];
    EXPECT_TRUE(a < b) << chain[i] << " < " << chain[i + 1];
    EXPECT_TRUE(b > a);
  }
}

TEST(Version, BuildMetadataIgnoredByPrecedenceButOrdersAsTieBreak) {
  struct Case {
    const char* lower;
    const char* higher;
  };
  for (auto [lo, hi] :
       {Case{"1.0.0", "1.0.0+1"}, Case{"1.0.0+1", "1.0.0+2"}, Case{"1.0.0+2", "1.0.0+10"},
        Case{"1.0.0+10", "1.0.0+a"}, Case{"1.0.0+01", "1.0.0+1"},
        Case{"1.0.0-rc.1+zzz", "1.0.0-rc.2+aaa"}, Case{"1.0.0+z", "1.0.1+a"}}) {
    Version a = must_parse(lo), b = must_parse(hi);
    EXPECT_TRUE(a < b) << lo << " < " << hi;
    EXPECT_NE(a, b);
  }
  EXPECT_TRUE(compare_precedence(must_parse("1.0.0+1"), must_parse("1.0.0+2")) == 0);
  EXPECT_TRUE(must_parse("1.0.0+abc") == must_parse("1.0.0+abc"));
}

TEST(Version, HugeNumericPreReleaseIdentifiersCompareByValue) {
  // Pre-release numbers wider than 64 bits still parse and compare by value.
  EXPECT_TRUE(must_parse("1.0.0-99999999999999999999999") >
              must_parse("1.0.0-9999999999999999999999"));
}

}  // namespace
}  // namespace tw
