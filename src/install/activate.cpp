#include "install/activate.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "base/atomic_write.h"
#include "base/leftovers.h"
#include "base/log.h"
#include "base/safe_fs.h"
#include "install/install_error.h"

namespace tw {
namespace {

// File systems without an atomic exchange: the old copy is moved aside under its set-aside name
// before the new one moves in. A kill between the two moves leaves the version without a folder;
// the next start then puts the set-aside copy back (a leftover name would have it removed).
int exchange_by_moving_aside(int game_fd, const std::string& staging_name,
                             const std::string& version, const std::string& aside) {
  // The version has its folder now, so a copy left at the set-aside name by an earlier attempt
  // is stale.
  if (int e = remove_tree_at(game_fd, aside); e != 0 && e != ENOENT) return e;
  if (::renameat(game_fd, version.c_str(), game_fd, aside.c_str()) != 0) return errno;
  if (::renameat(game_fd, staging_name.c_str(), game_fd, version.c_str()) != 0) {
    int e = errno;
    ::renameat(game_fd, aside.c_str(), game_fd, version.c_str());
    return e;
  }
  if (::renameat(game_fd, aside.c_str(), game_fd, staging_name.c_str()) != 0) {
    remove_tree_at(game_fd, aside);
  }
  return 0;
}

}  // namespace

InstallStatus activate_staging(const std::filesystem::path& game_dir, const std::string& version,
                               const std::string& staging_name) {
  const std::string version_dir = path_text(game_dir / version);
  const std::string removing = "removing old copy of " + version + " (is the game still running?)";
  UniqueFd game_fd(open_directory(game_dir));
  if (!game_fd) return fail_with(InstallError::io("activating " + version_dir, errno));

  int error = 0;
  EntryType existing = entry_type_at(game_fd.get(), version, &error);
  if (existing == EntryType::Missing && error != ENOENT) {
    return fail_with(InstallError::io(removing, error));
  }
  if (existing == EntryType::Directory) {
    if (::renameat2(game_fd.get(), staging_name.c_str(), game_fd.get(), version.c_str(),
                    RENAME_EXCHANGE) != 0) {
      int e = errno;
      if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) {
        e = exchange_by_moving_aside(game_fd.get(), staging_name, version, set_aside_name(version));
      }
      if (e != 0) return fail_with(InstallError::io("activating " + version_dir, e));
    }
    // The old copy now sits at the staging name. When it cannot be removed, it goes back in
    // place, so a failure leaves the installed game as it was before the attempt.
    if (int e = remove_tree_at(game_fd.get(), staging_name); e != 0 && e != ENOENT) {
      ::renameat2(game_fd.get(), staging_name.c_str(), game_fd.get(), version.c_str(),
                  RENAME_EXCHANGE);
      return fail_with(InstallError::io(removing, e));
    }
  } else {
    if (existing != EntryType::Missing && ::unlinkat(game_fd.get(), version.c_str(), 0) != 0 &&
        errno != ENOENT) {
      return fail_with(InstallError::io(removing, errno));
    }
    if (::renameat2(game_fd.get(), staging_name.c_str(), game_fd.get(), version.c_str(),
                    RENAME_NOREPLACE) != 0) {
      int e = errno;
      if (e == EINVAL || e == ENOSYS) {
        e = ::renameat(game_fd.get(), staging_name.c_str(), game_fd.get(), version.c_str()) == 0
                ? 0
                : errno;
      }
      if (e != 0) return fail_with(InstallError::io("activating " + version_dir, e));
    }
  }
  if (int e = fsync_retry(game_fd.get())) {
    return fail_with(InstallError::io("activating " + version_dir, e));
  }
  return {};
}

InstalledState next_install_state(const InstalledState& before, const std::string& version,
                                  const std::string& installed_at) {
  InstalledState next;
  next.current_version = version;
  if (before.current_version && *before.current_version != version) {
    next.previous_version = before.current_version;
  } else if (before.previous_version && *before.previous_version != version) {
    next.previous_version = before.previous_version;
  }
  next.installed_at = installed_at;
  return next;
}

InstalledState warn_unreadable_state(const Result<InstalledState, InstallStateError>& read) {
  if (read) return *read;
  log::warn(log::kInstall, "state.json unreadable, starting fresh: {}", read.error().text);
  return {};
}

Status write_state_atomically(const std::filesystem::path& path, const InstalledState& state) {
  if (auto s = write_json_atomic(path, write_install_state(state)); !s) return s;
  // The rename is durable only once its folder is.
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail(os_error_text(errno));
  if (int e = fsync_retry(dir.get())) return fail(os_error_text(e));
  return {};
}

std::vector<std::string> collect_kept_versions(const InstalledState& state) {
  std::vector<std::string> kept;
  if (state.current_version) kept.push_back(*state.current_version);
  if (state.previous_version) kept.push_back(*state.previous_version);
  return kept;
}

std::vector<std::string> prune_old_versions(const std::filesystem::path& game_dir,
                                            const std::vector<std::string>& kept) {
  std::vector<std::string> pruned;
  UniqueFd game_fd(open_directory(game_dir));
  if (!game_fd) return pruned;
  const std::vector<std::string> names = list_entry_names(game_fd.get());
  for (const auto& raw : names) {
    std::string name = lossy_utf8(raw);
    if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
    if (int e = remove_tree_at(game_fd.get(), raw); e != 0) {
      log::warn(log::kInstall, "could not remove old version {}: {}", path_text(game_dir / raw),
                os_error_text(e));
      continue;
    }
    pruned.push_back(name);
  }
  return pruned;
}

}  // namespace tw
