/*
 * Opens and reads the data folder's files with every check made on the opened descriptor: openat
 * with O_NOFOLLOW and O_NONBLOCK, fstat to accept only regular files, then blocking mode restored.
 * The path forms call the folder-relative forms with AT_FDCWD, and read_data_file_at reads through
 * open_data_file_at up to a byte limit. Failures carry errno and a text in FileError.
 */
#include "base/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "base/sys_error.h"

namespace tw {
namespace {

FileError system_error(int number) {
  // O_NOFOLLOW reports a link at the last component as a loop; say what it is.
  if (number == ELOOP) return {number, "Is a symbolic link"};
  return {number, sys_error_text(number)};
}

}  // namespace

bool FileError::missing() const {
  return number == ENOENT;
}

Result<UniqueFd, FileError> open_data_file(const std::filesystem::path& path, int flags,
                                           mode_t mode) {
  return open_data_file_at(AT_FDCWD, path, flags, mode);
}

Result<UniqueFd, FileError> open_data_file_at(int folder_fd, const std::filesystem::path& name,
                                              int flags, mode_t mode) {
  // O_NONBLOCK keeps an open of a FIFO from waiting for a writer; the type check below then
  // refuses it.
  UniqueFd fd(::openat(folder_fd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd) return fail_with(system_error(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail_with(system_error(errno));
  // A folder opened read-only succeeds, so it is caught here and reported as EISDIR.
  if (S_ISDIR(info.st_mode)) return fail_with(system_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail_with(FileError{EINVAL, "Not a regular file"});
  // Non-blocking only mattered for the open; whoever gets the descriptor (a child process
  // among them) sees an ordinary one.
  if (int fl = ::fcntl(fd.get(), F_GETFL); fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

Result<std::string, FileError> read_data_file(const std::filesystem::path& path,
                                              std::size_t max_bytes) {
  return read_data_file_at(AT_FDCWD, path, max_bytes);
}

Result<std::string, FileError> read_data_file_at(int folder_fd, const std::filesystem::path& name,
                                                 std::size_t max_bytes) {
  auto fd = open_data_file_at(folder_fd, name, O_RDONLY);
  if (!fd) return fail_with(fd.take_error());
  const auto too_large = [&] {
    return FileError{EFBIG, fmt::format("Larger than {} bytes", max_bytes)};
  };
  struct stat info {};
  // A file already over the limit is refused before any read; if fstat fails, the check in the
  // loop still applies.
  if (::fstat(fd->get(), &info) == 0 && static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return fail_with(too_large());
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_with(system_error(errno));
    }
    // End of file: what was read is the content.
    if (n == 0) return text;
    // The file may grow while it is read.
    if (text.size() + static_cast<std::size_t>(n) > max_bytes) return fail_with(too_large());
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace tw
