/*
 * Takes a non-blocking exclusive flock on the lock file in the data folder; the returned object
 * owns the descriptor, which keeps the lock held.
 */
#include "base/data_dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "base/data_file.h"
#include "base/sys_error.h"

namespace tw {

Result<std::shared_ptr<const DataDirLock>> DataDirLock::try_acquire(
    const std::filesystem::path& data_dir) {
  const auto path = data_dir / kDataDirLockName;
  auto fd = open_data_file(path, O_RDWR | O_CREAT);
  if (!fd) return fail(path.string() + ": " + fd.error().text);
  int rc;
  do {
    rc = ::flock(fd->get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Held elsewhere: success with a null pointer, so a busy lock is told apart from a real
    // failure.
    if (errno == EWOULDBLOCK) return std::shared_ptr<const DataDirLock>();
    return fail(path.string() + ": " + sys_error_text(errno));
  }
  return std::shared_ptr<const DataDirLock>(new DataDirLock(data_dir, std::move(fd.value())));
}

}  // namespace tw
