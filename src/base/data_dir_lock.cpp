#include "base/data_dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace tw {

std::shared_ptr<const DataDirLock> DataDirLock::try_acquire(const std::filesystem::path& data_dir) {
  const auto path = data_dir / kDataDirLockName;
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return nullptr;
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return nullptr;
  return std::shared_ptr<const DataDirLock>(new DataDirLock(data_dir, std::move(fd)));
}

}  // namespace tw
