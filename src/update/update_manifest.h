#pragma once
// The launcher update manifest (launcher-version.json): the published version and, for this
// platform, the package address and its minisign signature.
#include <string>
#include <string_view>

#include "base/result.h"

namespace tw {

inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
inline constexpr std::string_view kDeserializeError = "failed to deserialize update response: ";

struct PublishedUpdate {
  std::string version;  // as published; a valid semantic version
  std::string url;
  std::string signature;
};

// The error texts are the updater's own (kDeserializeError and the missing url / signature
// texts).
Result<PublishedUpdate> parse_update_manifest(std::string_view body,
                                              std::string_view platform = kUpdatePlatform);

}  // namespace tw
