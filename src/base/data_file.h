#pragma once
// Files of the data folder, opened the one safe way: never through a final symbolic link, never
// waiting on a FIFO or a device, and only when the open file is a regular file. Anyone who can
// write the data folder can plant a link or a special file at any of its names.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/result.h"
#include "base/unique_fd.h"

namespace tw {

// The most the launcher reads of one of its own small files (settings, sign-in, install record,
// language list); each is a few hundred bytes when well-formed.
inline constexpr std::size_t kMaxDataFileBytes = 1 << 20;

struct FileError {
  int number = 0;    // errno; ENOENT when nothing is there
  std::string text;  // the system's text, or what is wrong with what is there
  bool missing() const;
};

// Opens path with flags (O_RDONLY, O_WRONLY | O_CREAT | O_TRUNC, ...) and mode for a file it
// creates. A link at the last component, a folder, a FIFO or a device is refused; the answer is
// a blocking descriptor that is closed on exec.
Result<UniqueFd, FileError> open_data_file(const std::filesystem::path& path, int flags,
                                           mode_t mode = 0666);
// The same for a name inside the folder open at folder_fd.
Result<UniqueFd, FileError> open_data_file_at(int folder_fd, const std::filesystem::path& name,
                                              int flags, mode_t mode = 0666);

// The whole content of a regular file of at most max_bytes.
Result<std::string, FileError> read_data_file(const std::filesystem::path& path,
                                              std::size_t max_bytes = kMaxDataFileBytes);
Result<std::string, FileError> read_data_file_at(int folder_fd, const std::filesystem::path& name,
                                                 std::size_t max_bytes = kMaxDataFileBytes);

}  // namespace tw
