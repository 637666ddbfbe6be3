#pragma once
// The game manifest game-version.json: the strict reader, the fetch with its checks, the choice
// of a platform's build and the kind of its archive.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "manifest/manifest_error.h"
#include "state/app_state.h"
#include "state/game_manifest.h"

namespace tw {

inline constexpr std::size_t MANIFEST_MAX_BYTES = 1048576;

enum class ArchiveKind { TarGz, Zip };

// Reads the document into a GameManifest by the record rules (object or array form, unknown keys
// skipped, duplicate keys, wrong types and missing fields refused). No schema or version check.
Result<GameManifest> read_game_manifest_json(std::string_view text);
Result<PlatformAsset> read_platform_asset(const Json& value);

// The body of a response: read, then schema and version checked.
Result<GameManifest, ManifestError> parse_game_manifest(std::string_view body);

// Fetches manifest_url of the state with "Cache-Control: no-cache", at most MANIFEST_MAX_BYTES
// of body. On success the manifest cache holds a copy. The error is the fetch error's text.
Result<GameManifest> fetch_game_manifest(AppState& st);
// The same with the error kept as a value (the text comes from format_manifest_fetch_error).
Result<GameManifest, ManifestFetchError> fetch_game_manifest_checked(AppState& st);

// The platform's build when it is usable; the pointer points into `platforms` and is never null.
Result<const PlatformAsset*, ManifestError> select_platform_asset(
    const std::map<std::string, PlatformAsset>& platforms, const std::string& platform);

// "unsupported archive type: {url}" when the address names neither a zip nor a tar.gz/tgz.
Result<ArchiveKind> detect_archive_kind(const PlatformAsset& asset);

}  // namespace tw
