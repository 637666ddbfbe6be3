#pragma once
// Unpacks a verified build archive into the staging folder under the entry rules: every entry
// stays inside the folder, links, devices, FIFOs and every other special entry are refused. The
// archive is streamed; it is never held in memory.
#include <cstddef>
#include <filesystem>
#include <span>

#include "base/result.h"
#include "install/entry_sink.h"
#include "install/install_error.h"
#include "manifest/manifest.h"

namespace tw {

inline constexpr std::size_t ARCHIVE_READ_BUFFER_BYTES = 1048576;

using InstallStatus = Result<void, InstallError>;

// archive_fd is read from its start; staging_fd is the open staging folder at staging_path.
InstallStatus extract_archive(int archive_fd, ArchiveKind kind, int staging_fd,
                              const std::filesystem::path& staging_path);

// The readers alone: entries go to the sink (which decides what becomes of them) and the reader
// stops once the sink fails. The tar is uncompressed and in memory for read_tar_entries.
InstallStatus read_tar_entries(std::span<const char> tar, EntrySink& sink);
InstallStatus read_tar_gz_entries(int archive_fd, EntrySink& sink);
InstallStatus read_zip_entries(int archive_fd, EntrySink& sink);

}  // namespace tw
