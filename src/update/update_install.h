#pragma once
// Downloads a found launcher update beside the launcher's folder, checks its minisign signature
// before anything is unpacked, unpacks it into a staging folder beside the launcher's folder
// with the installer's safe extraction, and swaps it in with one atomic exchange. Any failure
// leaves the launcher's folder as it was and removes what the attempt made.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/http_client.h"
#include "base/result.h"
#include "update/launcher_layout.h"
#include "update/update_check.h"
#include "update/update_folder.h"

namespace tw {

// A package larger than this is refused while it downloads.
inline constexpr std::uint64_t UPDATE_PACKAGE_MAX_BYTES = 1ull << 30;

struct UpdateEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> progress;
  std::function<void()> finished;  // the download is complete; the install begins
};

// public_key is the text of a minisign public-key file.
Status install_update(const HttpClient& http, const FoundUpdate& update,
                      const LauncherLayout& layout, std::string_view public_key,
                      const UpdateEvents& events);

}  // namespace tw
