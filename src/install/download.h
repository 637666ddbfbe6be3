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

inline constexpr std::size_t DOWNLOAD_BUFFER_BYTES = 1048576;

struct DownloadedBuild {
  std::uint64_t bytes = 0;
  PartFileDigest digest;  // of the bytes written, and the synced part file they went to
};

Result<DownloadedBuild, InstallError> download_build(const HttpClient& http, const std::string& url,
                                                     std::uint64_t size_bytes,
                                                     const std::filesystem::path& part_file,
                                                     const ProgressSink& sink);

}  // namespace tw
