#pragma once
// The end of an install: the verified staging folder takes the place of the version's folder,
// state.json records it, and every other entry of the game folder goes.
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "install/extract.h"
#include "manifest/install_state.h"

namespace tw {

// Puts the staging folder in place of the version's folder. An existing folder is exchanged
// with it in one step, so the version always has a complete copy, and the old copy is removed
// afterwards; anything else at that path (a file, a link, dangling or not) is removed itself,
// never followed. The game folder is synced so the new name is on disk.
InstallStatus activate_staging(const std::filesystem::path& game_dir, const std::string& version,
                               const std::string& staging_name);

InstalledState next_install_state(const InstalledState& before, const std::string& version,
                                  const std::string& installed_at);
InstalledState warn_unreadable_state(const Result<InstalledState, InstallStateError>& read);
// state.json through the launcher's atomic write, then its folder synced.
Status write_state_atomically(const std::filesystem::path& path, const InstalledState& state);
std::vector<std::string> collect_kept_versions(const InstalledState& state);
// Removes every entry of the game folder not named by kept (links removed, never followed);
// the names removed, in listing order.
std::vector<std::string> prune_old_versions(const std::filesystem::path& game_dir,
                                            const std::vector<std::string>& kept);

}  // namespace tw
