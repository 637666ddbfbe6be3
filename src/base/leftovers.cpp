#include "base/leftovers.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/safe_fs.h"
#include "base/unique_fd.h"

namespace tw {
namespace {

void restore_or_remove_set_aside(int game_fd, const std::string& name) {
  const std::string version = name.substr(0, name.size() - kSetAsideSuffix.size());
  if (version.empty()) return;  // activation never makes this name
  const EntryType type = entry_type_at(game_fd, name);
  if (type == EntryType::Symlink) {
    ::unlinkat(game_fd, name.c_str(), 0);
    return;
  }
  if (type != EntryType::Directory) return;
  int error = 0;
  if (entry_type_at(game_fd, version, &error) == EntryType::Missing && error == ENOENT) {
    // Killed between the two moves: this is the only complete copy of the version.
    int rc = ::renameat2(game_fd, name.c_str(), game_fd, version.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      rc = ::renameat(game_fd, name.c_str(), game_fd, version.c_str());
    }
    if (rc == 0) fsync_retry(game_fd);
    return;
  }
  remove_tree_at(game_fd, name);
}

}  // namespace

std::string set_aside_name(std::string_view version) {
  return std::string(version) + std::string(kSetAsideSuffix);
}

void remove_install_leftovers(const DataDirLock& lock) {
  // The data folder itself may be a link the player made; what is inside it is the launcher's.
  UniqueFd data_fd(::open(lock.data_dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!data_fd) return;
  remove_tree_at(data_fd.get(), "downloads");  // a link of that name goes, not its target

  UniqueFd game_fd(open_directory_at(data_fd.get(), "game"));
  if (!game_fd) return;
  const std::vector<std::string> names = list_entry_names(game_fd.get());
  // Set-aside copies first: one may need to take back its version's name.
  for (const auto& name : names) {
    if (name.ends_with(kSetAsideSuffix)) restore_or_remove_set_aside(game_fd.get(), name);
  }
  for (const auto& name : names) {
    if (!name.ends_with(".staging")) continue;
    const EntryType type = entry_type_at(game_fd.get(), name);
    if (type == EntryType::Symlink || type == EntryType::Directory) {
      remove_tree_at(game_fd.get(), name);
    }
  }
}

}  // namespace tw
