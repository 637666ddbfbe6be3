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

Result<UniqueFd> lock_update_folder(const LauncherLayout& layout) {
  UniqueFd parent_fd(open_directory(layout.parent));
  if (!parent_fd) return fail("opening " + path_text(layout.parent) + ": " + os_error_text(errno));
  if (::flock(parent_fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return fail("another launcher is updating " + path_text(layout.folder));
  }
  return parent_fd;
}

bool exchange_unsupported(int error_number) {
  return error_number == EINVAL || error_number == ENOSYS || error_number == EOPNOTSUPP;
}

std::string exchange_unsupported_text(const LauncherLayout& layout) {
  return "the file system of " + path_text(layout.parent) +
         " cannot replace the launcher's folder in one step: update it the way it was installed";
}

void remove_update_leftovers(const LauncherLayout& layout) {
  auto locked = lock_update_folder(layout);
  if (!locked) return;  // another launcher is updating this copy: they are its own
  std::string removed;
  for (const std::string& name : {update_staging_name(), update_download_name()}) {
    const int e = remove_tree_at(locked->get(), name);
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
