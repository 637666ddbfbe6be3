/*
 * Checks the page-serving pieces: how script hashes are merged into a content-security policy, how
 * a hash token is formed, how a path's extension picks a content type, and what the page file
 * service gives for known and unknown paths. The last test covers brotli decoding reporting
 * damaged input as an error.
 */
#include "shell/page_files.h"

#include <gtest/gtest.h>

#include "shell/fixture_page.h"

namespace tw::shell::testing {
namespace {

const std::string kRelease =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "font-src 'self'; connect-src ipc: http://ipc.localhost; object-src 'none'; "
    "base-uri 'none'; frame-ancestors 'none'; form-action 'none'";

TEST(PagePolicy, TokensJoinTheScriptSourcesAndNothingElseChanges) {
  struct Case {
    std::string policy;
    std::vector<std::string> tokens;
    std::string expected;
  };
  // Traced: no tokens leave the text as is; tokens go after script-src's sources in order; with no
  // script-src, a new one copies default-src's sources before the tokens; with neither, it holds
  // only the tokens; names match in any case, and empty directives and trailing spaces are
  // dropped.
  const std::vector<Case> cases = {
      {kRelease, {}, kRelease},
      {kRelease,
       {"'sha256-A'", "'sha256-B'"},
       "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'; style-src 'self'; "
       "img-src 'self' data:; font-src 'self'; connect-src ipc: http://ipc.localhost; "
       "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'"},
      {"default-src 'self' data:",
       {"'sha256-A'"},
       "default-src 'self' data:; script-src 'self' data: 'sha256-A'"},
      {"img-src 'self'", {"'sha256-A'"}, "img-src 'self'; script-src 'sha256-A'"},
      {"Script-Src 'self' ;;", {"'sha256-A'"}, "Script-Src 'self' 'sha256-A'"},
  };
  for (const auto& c : cases) EXPECT_EQ(add_script_sources(c.policy, c.tokens), c.expected);
}

TEST(PagePolicy, ScriptTokenIsTheBase64Sha256) {
  // printf 'abc' | openssl dgst -sha256 -binary | base64
  EXPECT_EQ(sha256_source_token("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // 9 characters of quotes and the sha256- prefix, plus 44 of base64 for the 32 digest bytes
  // (ceil(32/3)*4 = 44).
  EXPECT_EQ(sha256_source_token("abc").size(), 53u);
}

TEST(PageFiles, ContentTypeByExtension) {
  // The extension comes from the last path segment only and matches in any case, so /dir.js/file
  // is unknown while /a.WOFF2 is a font.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html"},
      {"/assets/index-BQpgQCNQ.js", "text/javascript"},
      {"/assets/index-BLEc6rZs.css", "text/css"},
      {"/assets/Cinzel-Dzu6Mfm8.ttf", "font/ttf"},
      {"/assets/background-CrF9tsRK.webp", "image/webp"},
      {"/licenses/OFL-Cinzel.txt", "text/plain"},
      {"/a.WOFF2", "font/woff2"},
      {"/noextension", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(PageFiles, ServesDecompressedWithThePolicyOnPagesOnly) {
  FixturePage page({{"/index.html", "<!doctype html><p>hi</p>"}, {"/app.js", "let x = 1;"}});
  PageTables tables = page.tables({});
  tables.script_hashes = {"'sha256-S'"};
  tables.page_hashes["/index.html"] = {"'sha256-I'"};
  // The script-src order checked below is the tables' script hashes, then this page's own hashes,
  // then the tokens given to the service.
  PageFileService service(tables, kRelease, {"'sha256-BRIDGE'"});

  // serve gives an empty outer value for a path it does not know and an inner result otherwise, so
  // both levels are checked before value().
  auto html = service.serve("/index.html");
  ASSERT_TRUE(html && *html);
  EXPECT_EQ(html->value().body, "<!doctype html><p>hi</p>");
  EXPECT_EQ(html->value().content_type, "text/html");
  ASSERT_TRUE(html->value().content_security_policy);
  EXPECT_NE(html->value().content_security_policy->find(
                "script-src 'self' 'sha256-S' 'sha256-I' 'sha256-BRIDGE';"),
            std::string::npos);

  auto script = service.serve("/app.js");
  ASSERT_TRUE(script && *script);
  EXPECT_EQ(script->value().body, "let x = 1;");
  EXPECT_FALSE(script->value().content_security_policy);

  // A path without its leading slash, or an empty one, counts as unknown.
  EXPECT_FALSE(service.serve("/missing.html"));
  EXPECT_FALSE(service.serve("app.js"));
  EXPECT_FALSE(service.serve(""));
}

TEST(PageFiles, BrokenStoredBytesAreAnErrorNotAPage) {
  const std::string whole = brotli_compress(std::string(5000, 'x') + "end");
  EXPECT_EQ(brotli_decompress(whole).value(), std::string(5000, 'x') + "end");
  auto truncated = brotli_decompress(whole.substr(0, whole.size() / 2));
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error(), "brotli: truncated stream");
  auto trailing = brotli_decompress(whole + "zz");
  EXPECT_FALSE(trailing);
  EXPECT_FALSE(brotli_decompress("\xff\xff\xff\xff garbage"));
}

}  // namespace
}  // namespace tw::shell::testing
