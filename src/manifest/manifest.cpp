/*
 * Reads the game manifest and its per-platform assets by record rules, fetches the manifest over
 * HTTP within status and size limits, and checks a platform's asset before use. Each record is
 * either an object read by key, with unknown keys skipped, or an array read by position.
 * kManifestFields and kAssetFields supply both the keys and the positions, and read_manifest_field
 * and read_asset_field map an index to a member. parse_game_manifest adds schema and version
 * checks to the reader. fetch_game_manifest_checked wraps that with the download, and
 * fetch_game_manifest turns the error into text, logs the outcome and caches a success in the app
 * state.
 */
#include "manifest/manifest.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "manifest/record_reader.h"
#include "manifest/version.h"

namespace tw {
namespace {

using record::missing_field;
using record::with_field;

// platforms must be an object from identifier to asset. An asset's error is suffixed with the
// quoted platform identifier.
Status read_platforms(const Json& value, std::map<std::string, PlatformAsset>& out) {
  if (!value.is_object())
    return fail(fmt::format("invalid type: {}, expected a map", record::describe(value)));
  for (const auto& [id, entry] : value.items()) {
    auto asset = read_platform_asset(entry);
    if (!asset) return fail(fmt::format("{} in platform {}", asset.error(), tw::quoted(id)));
    out.emplace(id, std::move(*asset));
  }
  return {};
}

// One field of GameManifest by its place in declared order.
Status read_manifest_field(std::size_t index, const Json& value, GameManifest& m) {
  // Indices follow kManifestFields. Every index past 4 reads the platforms map, and callers pass
  // only 0 to 5.
  switch (index) {
    case 0: {
      auto n = record::as_u32(value);
      if (!n) return fail(n.error());
      m.schema_version = *n;
      return {};
    }
    case 1: {
      auto s = record::as_string(value);
      if (!s) return fail(s.error());
      m.version = std::move(*s);
      return {};
    }
    case 2: {
      auto n = record::as_optional_u32(value);
      if (!n) return fail(n.error());
      m.protocol_version = *n;
      return {};
    }
    case 3: {
      auto s = record::as_optional_string(value);
      if (!s) return fail(s.error());
      m.server = std::move(*s);
      return {};
    }
    case 4: {
      auto s = record::as_optional_string(value);
      if (!s) return fail(s.error());
      m.published_at = std::move(*s);
      return {};
    }
    default:
      return read_platforms(value, m.platforms);
  }
}

constexpr const char* kManifestFields[] = {"schema_version", "version",      "protocol_version",
                                           "server",         "published_at", "platforms"};
constexpr const char* kAssetFields[] = {"url", "sha256", "size_bytes", "minisig"};

// In array form schema_version and version are required, and at most six elements are allowed. [1,
// "1.2.0"], for example, leaves every later field at its default and platforms empty.
Result<GameManifest> read_manifest_value(const Json& doc) {
  GameManifest m;
  constexpr std::size_t kFields = std::size(kManifestFields);
  if (doc.is_array()) {
    if (doc.size() < 2)
      return fail(
          fmt::format("invalid length {}, expected struct GameManifest with at least 2 "
                      "elements",
                      doc.size()));
    if (doc.size() > kFields)
      return fail(
          fmt::format("invalid length {}, expected struct GameManifest with at most {} "
                      "elements",
                      doc.size(), kFields));
    for (std::size_t i = 0; i < doc.size(); ++i) {
      if (auto s = read_manifest_field(i, doc[i], m); !s)
        return fail(with_field(kManifestFields[i], s.error()));
    }
    return m;
  }
  if (!doc.is_object())
    return fail(
        fmt::format("invalid type: {}, expected struct GameManifest", record::describe(doc)));
  // Marks the keys met in object form, so the required fields can be checked after the loop. Only
  // the first two are required.
  bool seen[kFields] = {};
  for (const auto& [key, value] : doc.items()) {
    auto* it = std::find(std::begin(kManifestFields), std::end(kManifestFields), key);
    if (it == std::end(kManifestFields)) continue;  // unknown keys are skipped
    auto index = static_cast<std::size_t>(it - std::begin(kManifestFields));
    seen[index] = true;
    if (auto s = read_manifest_field(index, value, m); !s)
      return fail(with_field(kManifestFields[index], s.error()));
  }
  if (!seen[0]) return fail(missing_field("schema_version"));
  if (!seen[1]) return fail(missing_field("version"));
  return m;
}

// Index 2 is size_bytes, read as an unsigned 64-bit number. Indices 0, 1 and 3 are the url, sha256
// and minisig strings.
Status read_asset_field(std::size_t index, const Json& value, PlatformAsset& a) {
  if (index == 2) {
    auto n = record::as_u64(value);
    if (!n) return fail(n.error());
    a.size_bytes = *n;
    return {};
  }
  auto s = record::as_string(value);
  if (!s) return fail(s.error());
  (index == 0 ? a.url : index == 1 ? a.sha256 : a.minisig) = std::move(*s);
  return {};
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

Result<PlatformAsset> read_platform_asset(const Json& value) {
  PlatformAsset a;
  constexpr std::size_t kFields = std::size(kAssetFields);
  if (value.is_array()) {
    // The array form must hold all four fields, in the order url, sha256, size_bytes, minisig.
    if (value.size() != kFields)
      return fail(fmt::format("invalid length {}, expected struct PlatformAsset with 4 elements",
                              value.size()));
    for (std::size_t i = 0; i < kFields; ++i) {
      if (auto s = read_asset_field(i, value[i], a); !s)
        return fail(with_field(kAssetFields[i], s.error()));
    }
    return a;
  }
  if (!value.is_object())
    return fail(
        fmt::format("invalid type: {}, expected struct PlatformAsset", record::describe(value)));
  bool seen[kFields] = {};
  for (const auto& [key, item] : value.items()) {
    auto* it = std::find(std::begin(kAssetFields), std::end(kAssetFields), key);
    if (it == std::end(kAssetFields)) continue;
    auto index = static_cast<std::size_t>(it - std::begin(kAssetFields));
    seen[index] = true;
    if (auto s = read_asset_field(index, item, a); !s)
      return fail(with_field(kAssetFields[index], s.error()));
  }
  // Every asset field is required in object form, and the first missing one in table order is
  // reported.
  for (std::size_t i = 0; i < kFields; ++i) {
    if (!seen[i]) return fail(missing_field(kAssetFields[i]));
  }
  return a;
}

Result<GameManifest> read_game_manifest_json(std::string_view text) {
  auto doc = parse_json_strict(text);
  if (!doc) return fail(doc.error());
  return read_manifest_value(*doc);
}

Result<GameManifest, ManifestError> parse_game_manifest(std::string_view body) {
  auto read = read_game_manifest_json(body);
  if (!read) return fail_with(ManifestError{manifest_error::Json{read.error()}});
  // Only SUPPORTED_MANIFEST_SCHEMA passes. Every other number is reported as SchemaTooNew.
  if (read->schema_version != SUPPORTED_MANIFEST_SCHEMA)
    return fail_with(ManifestError{manifest_error::SchemaTooNew{read->schema_version}});
  // The version text must parse, and the parser's error is returned unchanged.
  if (auto v = parse_version(read->version); !v) return fail_with(v.error());
  return std::move(*read);
}

Result<GameManifest, ManifestFetchError> fetch_game_manifest_checked(AppState& st) {
  using namespace manifest_fetch_error;
  HttpRequest request;
  request.url = st.manifest_url;
  // Asks caches between the launcher and the server not to answer with a stored copy.
  request.headers.emplace_back("Cache-Control", "no-cache");

  std::optional<ManifestFetchError> refused;
  std::string body;
  auto head = st.http->stream(
      request,
      [&](const HttpHead& h) {
        // The head callback runs before any body arrives. A non-2xx status, or an announced
        // Content-Length over MANIFEST_MAX_BYTES, stops the transfer there.
        if (h.status < 200 || h.status > 299) {
          refused = HttpStatus{static_cast<std::uint16_t>(h.status)};
          return Flow::Stop;
        }
        if (h.content_length && *h.content_length > MANIFEST_MAX_BYTES) {
          refused = TooLarge{};
          return Flow::Stop;
        }
        return Flow::Continue;
      },
      [&](std::span<const char> chunk) {
        body.append(chunk.data(), chunk.size());
        // The length may be absent from the head, so the body is also checked as it grows. It can
        // exceed the limit by at most one chunk before the stop.
        if (body.size() > MANIFEST_MAX_BYTES) {
          refused = TooLarge{};
          return Flow::Stop;
        }
        return Flow::Continue;
      });
  // A refusal from a callback is checked before the stream's own result, so a stopped transfer
  // reports the refusal and not whatever stream() returned.
  if (refused) return fail_with(std::move(*refused));
  if (!head) return fail_with(ManifestFetchError{Network{head.error()}});

  auto manifest = parse_game_manifest(body);
  if (!manifest) return fail_with(ManifestFetchError{Manifest{manifest.error()}});
  return std::move(*manifest);
}

Result<GameManifest> fetch_game_manifest(AppState& st) {
  auto result = fetch_game_manifest_checked(st);
  if (!result) {
    std::string text = format_manifest_fetch_error(result.error());
    // Failures are logged with the URL and returned as text, and the cache is left as it was.
    log::warn(log::kLib, "game manifest check failed ({}): {}", st.manifest_url, text);
    return fail(std::move(text));
  }
  const GameManifest& m = *result;
  std::vector<std::string> ids;
  for (const auto& [id, asset] : m.platforms) ids.push_back(tw::quoted(id));
  log::info(log::kLib, "game manifest: version {} (protocol {}), platforms [{}]", m.version,
            m.protocol_version ? fmt::format("Some({})", *m.protocol_version) : "None",
            fmt::join(ids, ", "));
  // Only a manifest that passed the schema and version checks reaches the cache.
  st.manifest.set(m);
  return std::move(*result);
}

Result<const PlatformAsset*, ManifestError> select_platform_asset(
    const std::map<std::string, PlatformAsset>& platforms, const std::string& platform) {
  auto invalid = [&](std::string message) {
    return fail_with(ManifestError{manifest_error::InvalidEntry{platform, std::move(message)}});
  };
  auto it = platforms.find(platform);
  // Checks run in order and the first failure is returned: platform present, http(s) url, known
  // archive suffix, sha256 of 64 hex digits, non-zero size, non-blank minisig.
  if (it == platforms.end()) return fail_with(ManifestError{manifest_error::NoPlatform{platform}});
  const PlatformAsset& a = it->second;
  if (!a.url.starts_with("https://") && !a.url.starts_with("http://"))
    return invalid(fmt::format("url must be http(s): {}", a.url));
  if (auto kind = detect_archive_kind(a); !kind) return invalid(kind.error());
  if (a.sha256.size() != 64 || !std::all_of(a.sha256.begin(), a.sha256.end(), is_hex_digit))
    return invalid("sha256 must be 64 hex characters");
  if (a.size_bytes == 0) return invalid("size_bytes must be > 0");
  if (is_unicode_blank(a.minisig)) return invalid("minisig is empty");
  // The pointer stays valid only while platforms is unchanged.
  return &a;
}

Result<ArchiveKind> detect_archive_kind(const PlatformAsset& asset) {
  // The query and fragment are cut off and the path is lower-cased before the suffix test. A url
  // ending in "game.TAR.GZ?x=1", for example, becomes "game.tar.gz" and gives TarGz.
  std::string path = asset.url.substr(0, asset.url.find_first_of("?#"));
  std::transform(path.begin(), path.end(), path.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
  if (path.ends_with(".zip")) return ArchiveKind::Zip;
  if (path.ends_with(".tar.gz") || path.ends_with(".tgz")) return ArchiveKind::TarGz;
  return fail(fmt::format("unsupported archive type: {}", asset.url));
}

}  // namespace tw
