/*
 * Checks what parse_game_manifest accepts and how it refuses. A body may be a JSON object or a
 * positional array, unknown fields are skipped, and null optional fields read as absent. Refused
 * bodies go through json_error, which reduces each result to the inner JSON error text or a
 * marker. A table row can pass only when the body fails while being read as JSON and that text
 * holds the expected piece. Schema and version faults are raised after a successful read, so they
 * are checked separately by message prefix.
 */
#include <gtest/gtest.h>

#include "manifest/manifest.h"

namespace tw {
namespace {

// One asset object, reused under several platform keys. Its two-character sha256 is accepted here,
// so the parser does not check hash length; that rule is tested at selection.
constexpr const char* kAsset =
    R"({"url":"https://cdn.example/b.tar.gz","sha256":"ab","size_bytes":5,"minisig":"sig"})";

// Returns "(accepted)" on success, "(other error) ..." when the error is not the Json variant, and
// otherwise the bare inner text. Before returning that text it confirms the formatted message is
// the fixed prefix followed by it. The markers let callers tell the three outcomes apart by a
// search.
std::string json_error(std::string_view body) {
  auto m = parse_game_manifest(body);
  if (m) return "(accepted)";
  const auto* e = std::get_if<manifest_error::Json>(&m.error());
  if (!e) return "(other error) " + format_manifest_error(m.error());
  EXPECT_EQ(format_manifest_error(m.error()), "game manifest is not valid JSON: " + e->error);
  return e->error;
}

TEST(ManifestRead, FullObject) {
  // The unknown field "extra", with nested content, must be skipped rather than refused.
  std::string body = std::string(R"({"schema_version":1,"version":"1.4.0","protocol_version":7,)") +
                     R"("server":"play.example:4000","published_at":"2026-01-01T00:00:00Z",)" +
                     R"("extra":{"any":[1,2]},"platforms":{"windows-x86_64":)" + kAsset +
                     R"(,"linux-x86_64":)" + kAsset + "}}";
  auto m = parse_game_manifest(body);
  ASSERT_TRUE(m.ok()) << format_manifest_error(m.error());
  EXPECT_EQ(m->schema_version, 1u);
  EXPECT_EQ(m->version, "1.4.0");
  EXPECT_EQ(m->protocol_version, 7u);
  EXPECT_EQ(m->server, "play.example:4000");
  EXPECT_EQ(m->published_at, "2026-01-01T00:00:00Z");
  ASSERT_EQ(m->platforms.size(), 2u);
  // windows-x86_64 is written first, yet linux-x86_64 comes first: platforms iterate in key order,
  // not document order.
  EXPECT_EQ(m->platforms.begin()->first, "linux-x86_64");
  EXPECT_EQ(m->platforms.at("linux-x86_64"),
            (PlatformAsset{"https://cdn.example/b.tar.gz", "ab", 5, "sig"}));
}

TEST(ManifestRead, MinimalObjectAndNulls) {
  // Leading and trailing spaces, any field order, and null for server and protocol_version all
  // read fine; when platforms is absent the container is empty.
  auto m = parse_game_manifest(
      R"( {"version":"2.0.0","schema_version":1,"server":null,"protocol_version":null} )");
  ASSERT_TRUE(m.ok());
  EXPECT_FALSE(m->server);
  EXPECT_FALSE(m->protocol_version);
  EXPECT_TRUE(m->platforms.empty());
}

TEST(ManifestRead, ArrayForms) {
  // The array form is positional and needs only schema_version and version. The third element is
  // protocol_version, the last is the platforms object, and an asset may itself be a four-element
  // array of url, sha256, size_bytes and minisig.
  auto two = parse_game_manifest(R"([1,"1.0.0"])");
  ASSERT_TRUE(two.ok());
  EXPECT_TRUE(two->platforms.empty());
  auto all =
      parse_game_manifest(R"([1,"1.0.0",3,"srv",null,{"p":["https://x/a.zip","ab",9,"s"]}])");
  ASSERT_TRUE(all.ok()) << format_manifest_error(all.error());
  EXPECT_EQ(all->protocol_version, 3u);
  EXPECT_EQ(all->platforms.at("p").url, "https://x/a.zip");
}

TEST(ManifestRead, RefusedDocuments) {
  struct Case {
    std::string body;
    std::string error_part;  // a piece the reader's message must hold
  };
  // Rows with an empty error_part match any text, so they only require a JSON-level refusal: empty
  // input, a second value, or trailing garbage. 4294967296 is 2^32 and is refused like negative,
  // fractional and string values. The array form is refused at 1 and at 7 elements.
  const std::vector<Case> cases = {
      {"", ""},
      {R"({"schema_version":1,"version":"1.0.0"} {})", ""},
      {R"({"schema_version":1,"version":"1.0.0"} x)", ""},
      {R"({"schema_version":1,"version":"1.0.0","version":"1.0.1"})", "duplicate field `version`"},
      {R"({"schema_version":1,"version":"1.0.0","platforms":{"p":)" + std::string(kAsset) +
           R"(,"p":)" + kAsset + "}}",
       "duplicate field `p`"},
      {R"({"version":"1.0.0"})", "missing field `schema_version`"},
      {R"({})", "missing field `schema_version`"},
      {R"({"schema_version":1})", "missing field `version`"},
      {R"({"schema_version":"1","version":"1.0.0"})", "schema_version"},
      {R"({"schema_version":-1,"version":"1.0.0"})", "schema_version"},
      {R"({"schema_version":1.5,"version":"1.0.0"})", "schema_version"},
      {R"({"schema_version":4294967296,"version":"1.0.0"})", "schema_version"},
      {R"({"schema_version":null,"version":"1.0.0"})", "schema_version"},
      {R"({"schema_version":1,"version":null})", "version"},
      {R"({"schema_version":1,"version":"1.0.0","platforms":null})", "platforms"},
      {R"({"schema_version":1,"version":"1.0.0","server":5})", "server"},
      {R"({"schema_version":1,"version":"1.0.0","platforms":{"p":{"url":"u"}}})",
       "missing field `sha256`"},
      {R"({"schema_version":1,"version":"1.0.0","platforms":{"p":["u","s",-1,"m"]}})",
       "size_bytes"},
      {R"({"schema_version":1,"version":"1.0.0","platforms":{"p":["u","s",1]}})", "invalid length"},
      {R"([1])", "invalid length 1"},
      {R"([1,"1.0.0",null,null,null,{},7])", "invalid length 7"},
      {R"("1.0.0")", "expected struct GameManifest"},
  };
  for (const auto& c : cases) {
    std::string error = json_error(c.body);
    EXPECT_NE(error, "(accepted)") << c.body;
    EXPECT_EQ(error.find("(other error)"), std::string::npos) << c.body << " -> " << error;
    EXPECT_NE(error.find(c.error_part), std::string::npos) << c.body << " -> " << error;
  }
}

// Schema 0 gets the same "newer" message as schema 2. Only the prefix is compared because the
// version reason text that follows comes from parse_version.
TEST(ManifestRead, SchemaAndVersionChecks) {
  struct Case {
    const char* body;
    const char* text;
  };
  for (auto [body, text] : {
           Case{R"({"schema_version":2,"version":"1.0.0"})",
                "game manifest schema 2 is newer than this launcher supports (1); please update "
                "the launcher"},
           Case{R"({"schema_version":0,"version":"1.0.0"})",
                "game manifest schema 0 is newer than this launcher supports (1); please update "
                "the launcher"},
           Case{R"({"schema_version":1,"version":"v1.0.0"})", "invalid version v1.0.0: "},
           Case{R"({"schema_version":1,"version":" 1.0.0"})", "invalid version  1.0.0: "},
       }) {
    auto m = parse_game_manifest(body);
    ASSERT_FALSE(m.ok()) << body;
    EXPECT_TRUE(format_manifest_error(m.error()).starts_with(text))
        << format_manifest_error(m.error());
  }
}

}  // namespace
}  // namespace tw
