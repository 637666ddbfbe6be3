// The compiled-in page tables against the built page folder they were made from.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell/embedded_page.h"
#include "support/brotli_text.h"

namespace {

namespace fs = std::filesystem;
using tw::shell::embedded_page_tables;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Builds a Content-Security-Policy hash source from the SHA-256 of the bytes. The 32 digest bytes
// encode to 44 base64 characters, and with the 8 characters of "'sha256-" and the closing quote
// the result is 53 characters long, which is the length the script-hash test checks.
std::string policy_hash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // EVP_EncodeBlock also writes a terminating NUL that its return value leaves out, so only
  // `written` characters are kept.
  unsigned char base64[2 * EVP_MAX_MD_SIZE];
  const int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), written) + "'";
}

// An empty suffix always matches.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The built folder: "/" + relative path to its bytes.
std::map<std::string, std::string> built_page() {
  // Keys are "/" plus the path relative to TW_PAGE_DIST, written with forward slashes. For
  // example, licenses/OFL-Cinzel.txt becomes "/licenses/OFL-Cinzel.txt", which must be the same
  // form as the table's paths for the comparison to pass. Directories themselves are skipped.
  std::map<std::string, std::string> files;
  const fs::path dist = TW_PAGE_DIST;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (entry.is_regular_file()) {
      files["/" + entry.path().lexically_relative(dist).generic_string()] = read_file(entry.path());
    }
  }
  return files;
}

// The table decompressed, as it is served.
std::map<std::string, std::string> served_page() {
  std::map<std::string, std::string> files;
  for (const auto& file : embedded_page_tables().files) {
    // A stream that fails to decompress still records its path, with empty bytes, so the later
    // comparisons report that file too.
    auto text = tw::test::brotli_text(file.brotli);
    EXPECT_TRUE(text) << "broken or trailing-garbage brotli stream: " << file.path;
    // On a duplicate path, emplace keeps the first entry and this expectation fails.
    EXPECT_TRUE(files.emplace(std::string(file.path), text.value_or("")).second)
        << "path twice in the table: " << file.path;
  }
  return files;
}

// Collects capture group 1 of every non-overlapping match, so each pattern passed here needs at
// least one group.
std::vector<std::string> all_matches(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it)
    found.push_back((*it)[1].str());
  return found;
}

// Path sets are compared first, so a missing or extra file shows up as a single set difference.
// The byte loop then skips any path the table lacks.
TEST(PageTables, EqualTheBuiltFolderByteForByte) {
  const auto built = built_page();
  const auto served = served_page();
  ASSERT_FALSE(built.empty());
  std::set<std::string> built_paths, served_paths;
  for (const auto& [path, bytes] : built) built_paths.insert(path);
  for (const auto& [path, bytes] : served) served_paths.insert(path);
  EXPECT_EQ(served_paths, built_paths);
  for (const auto& [path, bytes] : built) {
    auto it = served.find(path);
    if (it == served.end()) continue;
    // The sizes are compared before the contents so that a mismatch prints both lengths; the
    // equality check below only names the path.
    EXPECT_EQ(it->second.size(), bytes.size()) << path;
    EXPECT_TRUE(it->second == bytes) << path << " differs from the built file";
  }
}

TEST(PageTables, HoldThePageItsStyleFontsPictureAndLicences) {
  const auto served = served_page();
  std::map<std::string, int> kinds;
  for (const auto& [path, bytes] : served) {
    for (const char* suffix : {".html", ".js", ".css", ".ttf", ".webp", ".txt"}) {
      if (ends_with(path, suffix)) ++kinds[suffix];
    }
  }
  EXPECT_EQ(kinds[".html"], 1);
  EXPECT_EQ(kinds[".js"], 1);
  EXPECT_EQ(kinds[".css"], 1);
  EXPECT_EQ(kinds[".ttf"], 4);
  EXPECT_EQ(kinds[".webp"], 1);
  EXPECT_EQ(kinds[".txt"], 2);
  EXPECT_EQ(served.size(), 10u);
  EXPECT_TRUE(served.count("/index.html"));
  EXPECT_TRUE(served.count("/licenses/OFL-Cinzel.txt"));
  EXPECT_TRUE(served.count("/licenses/OFL-AlegreyaSans.txt"));
  for (const auto& [path, bytes] : served) {
    if (ends_with(path, ".ttf")) {
      // Fonts are checked only by their first four bytes.
      EXPECT_EQ(bytes.substr(0, 4), std::string("\0\1\0\0", 4)) << path;
    }
    if (ends_with(path, ".webp")) {
      EXPECT_EQ(bytes.substr(0, 4), "RIFF");
      // Bytes 4 to 7 hold the RIFF size and are skipped. "VP8 ", with its trailing space, is the
      // chunk of a lossy picture.
      EXPECT_EQ(bytes.substr(8, 8), "WEBPVP8 ") << "a lossy WebP picture";
    }
    if (ends_with(path, ".txt")) {
      EXPECT_NE(bytes.find("SIL OPEN FONT LICENSE Version 1.1"), std::string::npos) << path;
    }
  }
}

TEST(PageTables, ScriptHashIsTheDigestOfTheServedScript) {
  const auto tables = embedded_page_tables();
  const auto served = served_page();
  std::vector<std::string> expected;
  for (const auto& [path, bytes] : served) {
    if (ends_with(path, ".js")) expected.push_back(policy_hash(bytes));
  }
  // Exactly one script must be in the table. The vectors are then compared whole, so an extra or
  // stale hash fails the test.
  ASSERT_EQ(expected.size(), 1u);
  EXPECT_EQ(tables.script_hashes, expected);
  EXPECT_EQ(tables.script_hashes.front().size(), 53u);
}

TEST(PageTables, IndexHasNoInlineScriptOrStyle) {
  const auto tables = embedded_page_tables();
  // The index is the only page entry and its hash list is empty. That holds only while the page
  // has no inline script or style, which the checks below confirm.
  ASSERT_EQ(tables.page_hashes.size(), 1u);
  ASSERT_TRUE(tables.page_hashes.count("/index.html"));
  EXPECT_TRUE(tables.page_hashes.at("/index.html").empty());

  const std::string index = served_page().at("/index.html");
  EXPECT_EQ(index.find("<style"), std::string::npos);
  // These patterns catch a style attribute or an on-event handler attribute inside any tag that
  // starts with a lower-case letter.
  EXPECT_FALSE(std::regex_search(index, std::regex(R"(<[a-z][^>]*\sstyle\s*=)")));
  EXPECT_FALSE(std::regex_search(index, std::regex(R"(<[a-z][^>]*\son[a-z]+\s*=)")));
  // Group 1 is the whole opening tag, and each one needs a src attribute preceded by a space.
  for (const auto& tag : all_matches(index, std::regex(R"((<script\b[^>]*>))")))
    EXPECT_NE(tag.find(" src=\""), std::string::npos) << "inline script: " << tag;
}

TEST(PageTables, PageReferencesOnlyFilesOfTheTable) {
  const auto served = served_page();
  const std::string& index = served.at("/index.html");
  const auto scripts =
      all_matches(index, std::regex(R"re(<script type="module"[^>]* src="([^"]+)")re"));
  const auto styles =
      all_matches(index, std::regex(R"re(<link rel="stylesheet"[^>]* href="([^"]+)")re"));
  ASSERT_EQ(scripts.size(), 1u);
  ASSERT_EQ(styles.size(), 1u);
  // Compares where the two URLs first occur in the text, so the module script tag must precede the
  // stylesheet link.
  EXPECT_LT(index.find(scripts[0]), index.find(styles[0]))
      << "the script comes before the stylesheet";

  // Every src or href must be an exact table key, so references have to be absolute "/..." paths.
  // rfind at position 0 works as a prefix test.
  for (const auto& ref : all_matches(index, std::regex(R"re(\s(?:src|href)="([^"]*)")re"))) {
    if (ref.rfind("https://", 0) == 0) continue;  // the footer's web-site link
    EXPECT_TRUE(served.count(ref)) << "index.html refers to " << ref;
  }
  const std::string& css = served.at(styles[0]);
  // Quotes around a url() target are optional. The test expects exactly five targets, and each
  // must be a table key.
  const auto urls = all_matches(css, std::regex(R"re(url\(["']?([^"')]+)["']?\))re"));
  EXPECT_EQ(urls.size(), 5u) << "four fonts and the picture";
  for (const auto& url : urls) EXPECT_TRUE(served.count(url)) << "the stylesheet refers to " << url;
  // With no data: URIs in the index or the stylesheet, every resource has to come from the table.
  EXPECT_EQ(index.find("data:"), std::string::npos);
  EXPECT_EQ(css.find("data:"), std::string::npos);
}

TEST(PageTables, AllowedCommandsAreExactlyTheGrantedSet) {
  // A sorted copy makes the table's order irrelevant; a duplicate entry would still fail the
  // comparison.
  auto allowed = embedded_page_tables().allowed_commands;
  std::sort(allowed.begin(), allowed.end());
  const std::vector<std::string> expected = {
      "account_cancel",
      "account_reopen",
      "account_sign_in",
      "account_sign_out",
      "account_status",
      "get_languages",
      "get_status",
      "install_game",
      "log_message",
      "open_page",
      "open_website",
      "play_game",
      "plugin:app|version",
      "plugin:event|emit",
      "plugin:event|emit_to",
      "plugin:event|listen",
      "plugin:event|unlisten",
      "plugin:process|restart",
      "plugin:updater|check",
      "plugin:updater|download_and_install",
      "set_language",
      "set_player_name",
  };
  EXPECT_EQ(allowed, expected);
  // Commands that must stay refused are checked on their own, so they remain excluded even if the
  // expected list is edited.
  for (const char* refused :
       {"plugin:process|exit", "plugin:updater|install", "plugin:opener|open_url",
        "plugin:window|set_size", "plugin:window|close", "plugin:deep-link|register",
        "plugin:app|app_hide"})
    EXPECT_EQ(std::count(allowed.begin(), allowed.end(), refused), 0) << refused;
}

TEST(PagePermissions, LauncherManifestHasAnAllowAndADenyForEachCommand) {
  const auto manifest = nlohmann::json::parse(
      read_file(fs::path(TW_SOURCE_DIR) / "config/capabilities/permissions/launcher.json"));
  EXPECT_EQ(manifest["manifest"], "__app-acl__");
  EXPECT_TRUE(manifest["sets"].empty()) << "nothing is granted unless a capability names it";
  const std::vector<std::string> commands = {
      "account_cancel", "account_reopen", "account_sign_in", "account_sign_out", "account_status",
      "get_languages",  "get_status",     "install_game",    "log_message",      "open_page",
      "open_website",   "play_game",      "set_language",    "set_player_name"};
  // 14 commands give 28 permissions, so together with the loop no extra entry can exist.
  ASSERT_EQ(manifest["permissions"].size(), 2 * commands.size());
  for (const auto& command : commands) {
    std::string name = command;
    // Permission names use hyphens, so account_sign_in becomes allow-account-sign-in and
    // deny-account-sign-in. The lists inside those permissions keep the underscore name.
    std::replace(name.begin(), name.end(), '_', '-');
    const auto& allow = manifest["permissions"]["allow-" + name];
    const auto& deny = manifest["permissions"]["deny-" + name];
    EXPECT_EQ(allow, nlohmann::json({{"allow", {command}}})) << command;
    EXPECT_EQ(deny, nlohmann::json({{"deny", {command}}})) << command;
  }
}

}  // namespace
