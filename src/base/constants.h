/*
 * Fixed names, the fallback platform, the manifest file names, the HTTP timeouts and two byte
 * sizes that the rest of the launcher reads.
 */
#pragma once
// The launcher's fixed names and numbers, one constant each.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/launcher_version.h"  // LAUNCHER_VERSION and kUserAgent, generated

namespace tw {

inline constexpr std::string_view kLauncherDisplayName = "Tarnwick Launcher";
inline constexpr std::string_view kGameDisplayName = "Tarnwick";
inline constexpr std::string_view kAppIdentifier = "com.tarnwick.launcher";

inline constexpr std::string_view kDefaultPlatform = "linux-x86_64";
inline constexpr std::string_view kSelfTestSwitch = "--self-test";
// Joined to a manifest base with "/" by game_manifest_url and launcher_manifest_url.
inline constexpr std::string_view kGameManifestName = "game-version.json";
inline constexpr std::string_view kLauncherManifestName = "launcher-version.json";

// launcher_http_settings uses these as the connect timeout and the no-data timeout.
inline constexpr std::chrono::seconds HTTP_CONNECT_TIMEOUT{10};
inline constexpr std::chrono::seconds HTTP_READ_TIMEOUT{30};
// 5 MiB.
inline constexpr std::uint64_t LOG_TRUNCATE_BYTES = 5'242'880;
// 8 MiB.
inline constexpr std::size_t kContextThreadStack = 8'388'608;

}  // namespace tw
