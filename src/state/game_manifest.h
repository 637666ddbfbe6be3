#pragma once
// The game manifest game-version.json as the launcher holds it in memory.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tw {

struct PlatformAsset {
  std::string url;
  std::string sha256;
  std::uint64_t size_bytes = 0;
  std::string minisig;
  bool operator==(const PlatformAsset&) const = default;
};

struct GameManifest {
  std::uint32_t schema_version = 0;
  std::string version;
  std::optional<std::uint32_t> protocol_version;
  std::optional<std::string> server;
  std::optional<std::string> published_at;
  std::map<std::string, PlatformAsset> platforms;  // ordered by identifier, byte order
  bool operator==(const GameManifest&) const = default;
};

}  // namespace tw
