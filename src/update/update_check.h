#pragma once
// Asks the update endpoints whether a launcher newer than the running one is published.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http_client.h"
#include "base/result.h"
#include "update/update_manifest.h"

namespace tw {

inline constexpr std::size_t UPDATE_MANIFEST_MAX_BYTES = 1048576;
inline constexpr std::string_view kNoContentLogLine = "update endpoint returned 204 No Content";
inline constexpr std::string_view kUnsuccessfulStatus =
    "update endpoint did not respond with a successful status code";

struct FoundUpdate {
  std::string version;
  std::string current_version;
  std::string url;        // kept on the native side: the page never sees or supplies it
  std::string signature;  // likewise
};

// None when no endpoint publishes a version strictly above current (by semantic-version
// precedence). Endpoints are tried in order; the first that answers decides. The time limit
// covers each whole request.
Result<std::optional<FoundUpdate>> check_for_update(const HttpClient& http,
                                                    const std::vector<std::string>& endpoints,
                                                    std::string_view current,
                                                    std::chrono::milliseconds time_limit);

}  // namespace tw
