#pragma once
// Creates the data folder that start-up chose.
#include <filesystem>

#include "base/env.h"

namespace tw {

struct PreparedDataDir {
  std::filesystem::path path;
  // False only when no private folder could be had under the temporary folder: nothing of the
  // launcher's own (log, leftovers, lock) is then placed there.
  bool usable = true;
};

// Folders from a variable or the user data folder are created with their parents (0777 before
// the umask), failures ignored. The temporary-folder fallback is shared with other users, so it
// is created 0700 and used only when it is a real folder owned by this user; otherwise the
// launcher runs on a fresh private folder beside it ("Tarnwick-XXXXXX") for this run.
PreparedDataDir prepare_data_dir(const DataDirChoice& choice);

// Creates path 0700 (its parent must exist) or accepts an existing one that is a folder, not a
// symbolic link, and owned by this user, and sets its mode to 0700. False when refused.
bool make_private_folder(const std::filesystem::path& path);

}  // namespace tw
