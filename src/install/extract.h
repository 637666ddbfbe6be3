#pragma once
// Unpacks a verified build archive into the staging folder under the entry rules: every entry
// stays inside the folder, links, devices, FIFOs and every other special entry are refused. The
// archive is streamed; it is never held in memory.
#include <cstddef>
#include <filesystem>

#include "install/install_error.h"
#include "base/result.h"
#include "manifest/manifest.h"

namespace tw {

inline constexpr std::size_t ARCHIVE_READ_BUFFER_BYTES = 1048576;

using InstallStatus = Result<void, InstallError>;

// archive_fd is read from its start; staging_fd is the open staging folder at staging_path.
InstallStatus extract_archive(int archive_fd, ArchiveKind kind, int staging_fd,
                              const std::filesystem::path& staging_path);

InstallStatus extract_tar_gz(int archive_fd, int staging_fd,
                             const std::filesystem::path& staging_path);
InstallStatus extract_zip(int archive_fd, int staging_fd,
                          const std::filesystem::path& staging_path);

}  // namespace tw
