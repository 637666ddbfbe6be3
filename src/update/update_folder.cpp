#include "update/update_folder.h"

#include <sys/file.h>

#include <cerrno>

#include "base/log.h"
#include "base/safe_fs.h"
#include "install/install_error.h"

namespace tw {

std::string update_download_name() {
  return "." + std::string(kLayoutFolderName) + ".update.part";
}

std::string update_staging_name() {
  return std::string(kLayoutFolderName) + ".staging";
}

namespace {

// The parent folder locked, or the error's text and, when flock refused, its errno.
struct FolderLock {
  UniqueFd fd;
  std::string error;
  int lock_error = 0;
};

FolderLock try_lock(const LauncherLayout& layout) {
  UniqueFd parent_fd(open_directory(layout.parent));
  if (!parent_fd) return {{}, "opening " + path_text(layout.parent) + ": " + os_error_text(errno)};
  if (::flock(parent_fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    // Only EWOULDBLOCK means a holder; a network file system may refuse locks altogether.
    if (e == EWOULDBLOCK) {
      return {{}, "another launcher is updating " + path_text(layout.folder), e};
    }
    return {{}, "locking " + path_text(layout.parent) + ": " + os_error_text(e), e};
  }
  return {std::move(parent_fd), {}};
}

}  // namespace

Result<UniqueFd> lock_update_folder(const LauncherLayout& layout) {
  FolderLock lock = try_lock(layout);
  if (!lock.fd) return fail(std::move(lock.error));
  return std::move(lock.fd);
}

bool exchange_unsupported(int error_number) {
  // EXDEV: an overlay mount, which moves no folder of its lower layers in one step.
  return error_number == EINVAL || error_number == ENOSYS || error_number == EOPNOTSUPP ||
         error_number == EXDEV;
}

std::string exchange_unsupported_text(const LauncherLayout& layout) {
  return "the file system of " + path_text(layout.parent) +
         " cannot replace the launcher's folder in one step: update it the way it was installed";
}

void remove_update_leftovers(const LauncherLayout& layout) {
  FolderLock lock = try_lock(layout);
  if (!lock.fd) {
    // While another launcher is updating this copy they are its own.
    if (lock.lock_error != 0 && lock.lock_error != EWOULDBLOCK) {
      log::warn(log::kUpdate, "cannot remove what an interrupted launcher update left in {}: {}",
                path_text(layout.parent), lock.error);
    }
    return;
  }
  std::string removed;
  for (const std::string& name : {update_staging_name(), update_download_name()}) {
    const int e = remove_tree_at(lock.fd.get(), name);
    if (e == 0) {
      removed += (removed.empty() ? "" : ", ") + name;
    } else if (e != ENOENT) {
      log::warn(log::kUpdate, "cannot remove {}: {}", path_text(layout.parent / name),
                os_error_text(e));
    }
  }
  if (!removed.empty()) {
    log::info(log::kUpdate, "removed what an interrupted launcher update left in {}: {}",
              path_text(layout.parent), removed);
  }
}

}  // namespace tw
