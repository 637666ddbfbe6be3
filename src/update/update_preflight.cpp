/*
 * Runs the checks made before an update downloads. One compares version names only. The other
 * makes a real exchange of a new folder and file in the layout's parent under the update lock, so
 * a file system that lacks the exchange is found before any download.
 */
#include "update/update_preflight.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/json.h"
#include "base/log.h"
#include "base/safe_fs.h"
#include "install/install_error.h"
#include "update/update_folder.h"

namespace tw {

Status refuse_update_installed_already(const FoundUpdate& update, const LauncherLayout& layout) {
  // Passes unless the folder names the update's version while the running launcher names another.
  // For example, folder 1.5.0, update 1.5.0 and running 1.4.0 refuses; folder 1.4.0 passes.
  if (layout.version != update.version || layout.version == update.current_version) return {};
  const std::string text = "launcher " + tw::quoted(update.version) + " is already installed in " +
                           path_text(layout.folder) + ", but the running launcher reports " +
                           tw::quoted(update.current_version) + ": not installing it again";
  log::warn(log::kUpdate, "{}", text);
  return fail(text);
}

Status probe_folder_exchange(const LauncherLayout& layout) {
  auto locked = lock_update_folder(layout);
  if (!locked) return fail(locked.take_error());
  const int parent = locked->get();
  const std::string folder = update_staging_name();
  const std::string file = update_download_name();
  // Under the lock no update is using these names: what lies there is left over.
  for (const std::string& name : {folder, file}) {
    if (int e = remove_tree_at(parent, name); e != 0 && e != ENOENT) {
      return fail("removing " + path_text(layout.parent / name) + ": " + os_error_text(e));
    }
  }
  int error = 0;
  // Probes with an empty folder and an empty file, the same names the update uses.
  if (::mkdirat(parent, folder.c_str(), 0700) != 0) {
    error = errno;
  } else if (UniqueFd made(::openat(parent, file.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
             !made) {
    error = errno;
  } else if (::renameat2(parent, folder.c_str(), parent, file.c_str(), RENAME_EXCHANGE) != 0) {
    error = errno;
  }
  // Both names are removed whichever step failed, and errors here are ignored. The lock is
  // released when locked goes out of scope.
  for (const std::string& name : {folder, file}) remove_tree_at(parent, name);
  if (error == 0) return {};
  // Errors meaning the exchange is unsupported get the same text swap_in gives; any other error
  // carries the system's message.
  if (exchange_unsupported(error)) {
    const std::string text = exchange_unsupported_text(layout);
    log::warn(log::kUpdate, "{}", text);
    return fail(text);
  }
  return fail("trying an exchange in " + path_text(layout.parent) + ": " + os_error_text(error));
}

}  // namespace tw
