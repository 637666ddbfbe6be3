/*
 * Serves the page's embedded files. serve finds the exact path in the table, decompresses its
 * brotli bytes, picks a content type from the extension and, for text/html, attaches the policy
 * from policy_for. policy_for gathers the script hash tokens shared by all pages, those of this
 * page and those of the injected bridge scripts, and add_script_sources splices them into the
 * release policy. Every request scans the table and decompresses afresh; nothing is cached.
 */
#include "shell/page_files.h"

#include <brotli/decode.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>

namespace tw::shell {
namespace {

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view directive_name(std::string_view directive) {
  return directive.substr(0, directive.find_first_of(" \t"));
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  return out;
}

}  // namespace

// Decodes in 64 KiB chunks, appending whatever each call produced. NEEDS_MORE_OUTPUT loops with a
// fresh chunk. NEEDS_MORE_INPUT means all input was consumed before the stream ended, so it is
// reported as truncated. Success with input bytes left over is refused as well.
Result<std::string> brotli_decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return fail("brotli: out of memory");
  std::string out;
  std::array<uint8_t, 64 * 1024> chunk{};
  size_t available_in = compressed.size();
  const auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  for (;;) {
    size_t available_out = chunk.size();
    uint8_t* next_out = chunk.data();
    BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                               &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return fail("brotli: data after the end of the stream");
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("brotli: truncated stream");
    return fail(std::string("brotli: ") +
                BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

// The extension is taken after the last '/' and then the last '.', and lowercased: "img/Logo.PNG"
// gives image/png, while "dir.v2/readme" has no dot in its final name and gives
// application/octet-stream.
std::string content_type_for(std::string_view path) {
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {"html", "text/html"},       {"htm", "text/html"},         {"js", "text/javascript"},
      {"mjs", "text/javascript"},  {"css", "text/css"},          {"json", "application/json"},
      {"map", "application/json"}, {"txt", "text/plain"},        {"svg", "image/svg+xml"},
      {"png", "image/png"},        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},        {"webp", "image/webp"},       {"ico", "image/x-icon"},
      {"ttf", "font/ttf"},         {"otf", "font/otf"},          {"woff", "font/woff"},
      {"woff2", "font/woff2"},     {"wasm", "application/wasm"},
  };
  std::string_view name =
      path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  auto it = kTypes.find(lower_ascii(name.substr(dot + 1)));
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

// Splits the policy on ';', trims blanks, drops empty directives and compares names
// case-insensitively while keeping each directive's own spelling. Tokens go only into the first
// script-src. Trace: "default-src 'self'; img-src *" with 'sha256-x' gives "default-src 'self';
// img-src *; script-src 'self' 'sha256-x'". With no tokens, no script-src is added.
std::string add_script_sources(std::string_view policy, const std::vector<std::string>& tokens) {
  std::vector<std::string> directives;
  std::string default_sources;
  bool has_script_src = false;
  size_t start = 0;
  // The bound uses <= so the last piece after the final ';', or the whole policy when it has none,
  // is still read; start then passes the end and stops the loop.
  while (start <= policy.size()) {
    size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = trim(policy.substr(start, end - start));
    start = end + 1;
    if (directive.empty()) continue;
    std::string text(directive);
    const std::string name = lower_ascii(directive_name(directive));
    // A later default-src overwrites an earlier one, so the added script-src copies the sources of
    // the last one.
    if (name == "default-src") default_sources = std::string(trim(directive.substr(name.size())));
    if (name == "script-src" && !has_script_src) {
      has_script_src = true;
      for (const auto& token : tokens) text += " " + token;
    }
    directives.push_back(std::move(text));
  }
  if (!has_script_src && !tokens.empty()) {
    std::string text = "script-src";
    if (!default_sources.empty()) text += " " + default_sources;
    for (const auto& token : tokens) text += " " + token;
    directives.push_back(std::move(text));
  }
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

// Hashes the script bytes exactly as given, so any change in whitespace or encoding yields a
// different token.
std::string sha256_source_token(std::string_view script) {
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sum(g_checksum_new(G_CHECKSUM_SHA256),
                                                             &g_checksum_free);
  g_checksum_update(sum.get(), reinterpret_cast<const guchar*>(script.data()),
                    static_cast<gssize>(script.size()));
  std::array<guint8, 32> digest{};
  gsize length = digest.size();
  g_checksum_get_digest(sum.get(), digest.data(), &length);
  std::unique_ptr<gchar, decltype(&g_free)> encoded(g_base64_encode(digest.data(), length),
                                                    &g_free);
  return std::string("'sha256-") + encoded.get() + "'";
}

PageFileService::PageFileService(PageTables tables, std::string release_policy,
                                 std::vector<std::string> bridge_tokens)
    : tables_(std::move(tables)),
      release_policy_(std::move(release_policy)),
      bridge_tokens_(std::move(bridge_tokens)) {}

// Paths must match the table exactly, with no normalisation. A decompression failure is returned
// prefixed with the path.
std::optional<Result<ServedFile>> PageFileService::serve(std::string_view path) const {
  auto it = std::find_if(tables_.files.begin(), tables_.files.end(),
                         [&](const PageFile& f) { return f.path == path; });
  if (it == tables_.files.end()) return std::nullopt;
  auto body = brotli_decompress(it->brotli);
  if (!body) return Result<ServedFile>(fail(std::string(path) + ": " + body.error()));
  ServedFile file;
  file.body = std::move(body.value());
  file.content_type = content_type_for(path);
  if (file.content_type == "text/html") file.content_security_policy = policy_for(path);
  return Result<ServedFile>(std::move(file));
}

// Token order is the table-wide hashes, then this page's own, then the bridge tokens; duplicates
// are kept.
std::string PageFileService::policy_for(std::string_view html_path) const {
  std::vector<std::string> tokens = tables_.script_hashes;
  auto page = tables_.page_hashes.find(std::string(html_path));
  if (page != tables_.page_hashes.end())
    tokens.insert(tokens.end(), page->second.begin(), page->second.end());
  tokens.insert(tokens.end(), bridge_tokens_.begin(), bridge_tokens_.end());
  return add_script_sources(release_policy_, tokens);
}

}  // namespace tw::shell
