#pragma once
// The build being installed, as the installer hands it from the download to the blocking step.
#include <cstdint>
#include <string>

namespace tw {

struct BuildInfo {
  std::string version;
  std::string platform;
  std::string url;
  std::string sha256;  // as written in the manifest
  std::string minisig;
  std::uint64_t size_bytes = 0;
  std::string public_key;  // minisign public key text
};

}  // namespace tw
