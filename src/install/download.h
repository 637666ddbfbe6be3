#pragma once
// The download of a build archive into its part file, streamed through 1 MiB blocks that are
// written and taken into both digests of the build while the next chunks arrive.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/http_client.h"
#include "base/result.h"
#include "install/digest.h"
#include "install/install_error.h"
#include "install/progress.h"

namespace tw {

// libcurl's receive buffer for the archive: fewer reads and callbacks than its 16 KiB default.
inline constexpr long DOWNLOAD_BUFFER_BYTES = 512 * 1024;

struct DownloadedBuild {
  std::uint64_t bytes = 0;
  PartFileDigest digest;  // of the bytes written, and the synced part file they went to
};

Result<DownloadedBuild, InstallError> download_build(const HttpClient& http, const std::string& url,
                                                     std::uint64_t size_bytes,
                                                     const std::filesystem::path& part_file,
                                                     const ProgressSink& sink);

}  // namespace tw
