/*
 * The paths are moved out before removal, so a second call, including the destructor's, finds
 * none; lstat skips paths already gone and never follows a link.
 */
#include "install/cleanup_guard.h"

#include <sys/stat.h>

#include "base/log.h"
#include "base/safe_fs.h"
#include "install/install_error.h"

namespace tw {

void CleanupGuard::run_cleanup_guard() {
  if (!armed_) return;
  auto paths = std::move(paths_);
  paths_.clear();
  for (const auto& path : paths) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    int error = remove_path_nofollow(path);
    if (error == 0) {
      log::info(log::kInstall, "cleanup: removed {}", path_text(path));
    } else {
      log::warn(log::kInstall, "cleanup: could not remove {}: {}", path_text(path),
                os_error_text(error));
    }
  }
}

}  // namespace tw
