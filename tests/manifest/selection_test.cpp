/*
 * Checks select_platform_asset, which finds the asset for one platform key and validates it,
 * together with detect_archive_kind and the platform identifier rules. Each table row starts from
 * a valid asset and changes one or two fields. Rows with two faults show the check order: sha256
 * before size_bytes, and size_bytes before minisig.
 */
#include <gtest/gtest.h>

#include "manifest/manifest.h"
#include "manifest/platform.h"

namespace tw {
namespace {

// Sixty-four lowercase hex digits, which pass the hash length and character rule.
const std::string kHash(64, 'a');

// Passes every check; selection only tests that minisig is not blank, so any text works here.
PlatformAsset good() {
  return {"https://cdn.example/game-1.0.0.tar.gz", kHash, 100, "untrusted"};
}

// Wraps the asset in a one-entry map under "linux" and looks up platform. On success the result
// must point at the map's own entry, not a copy.
std::string selection_text(const PlatformAsset& asset, const std::string& platform = "linux") {
  std::map<std::string, PlatformAsset> platforms{{"linux", asset}};
  auto picked = select_platform_asset(platforms, platform);
  if (picked) {
    EXPECT_EQ(*picked, &platforms.at("linux"));
    return "ok";
  }
  return format_manifest_error(picked.error());
}

TEST(Selection, TableOfChecksFirstFailureDecides) {
  struct Case {
    std::function<void(PlatformAsset&)> change;
    std::string text;
  };
  // The scheme is matched case-sensitively, so HTTPS is refused, while the extension match ignores
  // case, query and fragment. An extension seen only in the query is refused. Hex digits may be
  // upper case, and a blank minisig includes Unicode spaces such as U+00A0 and U+3000.
  const std::vector<Case> cases = {
      {[](PlatformAsset&) {}, "ok"},
      {[](PlatformAsset& a) { a.url = "http://cdn.example/b.zip"; }, "ok"},
      {[](PlatformAsset& a) { a.sha256 = std::string(64, 'F'); }, "ok"},
      {[](PlatformAsset& a) { a.sha256 = std::string(32, 'a') + std::string(32, 'D'); }, "ok"},
      {[](PlatformAsset& a) { a.url = "https://x/B.TAR.GZ?token=1"; }, "ok"},
      {[](PlatformAsset& a) { a.url = "https://x/b.TGZ#frag"; }, "ok"},
      {[](PlatformAsset& a) { a.url = "HTTPS://x/b.zip"; },
       "invalid manifest entry for linux: url must be http(s): HTTPS://x/b.zip"},
      {[](PlatformAsset& a) { a.url = "ftp://x/b.zip"; },
       "invalid manifest entry for linux: url must be http(s): ftp://x/b.zip"},
      {[](PlatformAsset& a) { a.url = "https://x/b?f=.zip"; },
       "invalid manifest entry for linux: unsupported archive type: https://x/b?f=.zip"},
      {[](PlatformAsset& a) { a.url = "https://x/b.tar.bz2"; },
       "invalid manifest entry for linux: unsupported archive type: https://x/b.tar.bz2"},
      {[](PlatformAsset& a) {
         // The bad hash wins over size 0, so the sha256 check runs before the size check.
         a.sha256 = std::string(63, 'a') + "g";
         a.size_bytes = 0;
       },
       "invalid manifest entry for linux: sha256 must be 64 hex characters"},
      {[](PlatformAsset& a) { a.sha256 = std::string(65, 'a'); },
       "invalid manifest entry for linux: sha256 must be 64 hex characters"},
      {[](PlatformAsset& a) {
         // Size 0 wins over a blank minisig, so the size check runs first.
         a.size_bytes = 0;
         a.minisig = " \t\n";
       },
       "invalid manifest entry for linux: size_bytes must be > 0"},
      {[](PlatformAsset& a) { a.minisig = "\u00a0 \u3000\r\n"; },
       "invalid manifest entry for linux: minisig is empty"},
      {[](PlatformAsset& a) { a.minisig = ""; },
       "invalid manifest entry for linux: minisig is empty"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    PlatformAsset asset = good();
    cases[i].change(asset);
    EXPECT_EQ(selection_text(asset), cases[i].text) << "case " << i;
  }
}

TEST(Selection, MissingPlatformIsExactByteMatch) {
  // Lookup compares keys exactly: "Linux" does not find "linux".
  EXPECT_EQ(selection_text(good(), "Linux"), "no game build is published for platform Linux");
  std::map<std::string, PlatformAsset> none;
  auto picked = select_platform_asset(none, "linux-x86_64");
  ASSERT_FALSE(picked.ok());
  EXPECT_EQ(format_manifest_error(picked.error()),
            "no game build is published for platform linux-x86_64");
}

TEST(Selection, ArchiveKind) {
  PlatformAsset a = good();
  // The kind comes from the last extension of the path: .tar.gz.zip is Zip, and a bare .gz is
  // refused.
  EXPECT_EQ(*detect_archive_kind(a), ArchiveKind::TarGz);
  a.url = "https://x/A.ZIP?x=1";
  EXPECT_EQ(*detect_archive_kind(a), ArchiveKind::Zip);
  a.url = "https://x/a.tar.gz.zip";
  EXPECT_EQ(*detect_archive_kind(a), ArchiveKind::Zip);
  a.url = "https://x/a.gz";
  EXPECT_EQ(detect_archive_kind(a).error(), "unsupported archive type: https://x/a.gz");
}

TEST(Platform, IdentifiersThatNameAnotherFolderAreUnsupported) {
  // Dots are allowed inside an identifier, even doubled. Empty, . and .., and any slash, backslash
  // or newline are refused. supported_platform yields the platform only when it is set and passes
  // this check.
  for (const char* id : {"linux-x86_64", "windows-x86_64", "mac.arm64", "a..b"})
    EXPECT_TRUE(is_safe_platform_identifier(id)) << id;
  for (const char* id : {"", ".", "..", "/", "../x", "linux/x86_64", "a\\b", "a\nb"})
    EXPECT_FALSE(is_safe_platform_identifier(id)) << id;
  AppState st;
  st.platform = "..";
  EXPECT_FALSE(supported_platform(st));
  st.platform = "linux-x86_64";
  EXPECT_EQ(supported_platform(st), "linux-x86_64");
  st.platform.reset();
  EXPECT_FALSE(supported_platform(st));
}

}  // namespace
}  // namespace tw
