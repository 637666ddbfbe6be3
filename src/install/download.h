#pragma once
// The download of a build archive into its part file, streamed through a 1 MiB buffer whose
// writes run on the blocking pool while the next chunks arrive.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "install/install_error.h"
#include "install/progress.h"
#include "base/http_client.h"
#include "base/result.h"
#include "base/runtime.h"

namespace tw {

inline constexpr std::size_t DOWNLOAD_BUFFER_BYTES = 1048576;

// The number of bytes written. runtime may be null: the writes then run on the calling thread.
Result<std::uint64_t, InstallError> download_build(const HttpClient& http, Runtime* runtime,
                                                   const std::string& url, std::uint64_t size_bytes,
                                                   const std::filesystem::path& part_file,
                                                   const ProgressSink& sink);

}  // namespace tw
