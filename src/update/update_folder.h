#pragma once
// What an update makes beside the launcher's folder (the download and the staging folder) and the
// lock that guards them: flock on the layout's parent folder, held by one update at a time,
// whichever launcher process runs it.
#include <string>

#include "base/result.h"
#include "base/unique_fd.h"
#include "update/launcher_layout.h"

namespace tw {

// The download file's and the staging folder's names in the layout's parent folder.
std::string update_download_name();
std::string update_staging_name();

// The layout's parent folder, opened without following a link and locked (LOCK_EX | LOCK_NB);
// the lock goes with the descriptor. The error says so when another launcher holds it, and names
// the system's error when the file system refuses the lock.
Result<UniqueFd> lock_update_folder(const LauncherLayout& layout);

// Whether a renameat2 error means that the file system cannot exchange two entries at all (EXDEV
// included: an overlay mount), and what the updater then says.
bool exchange_unsupported(int error_number);
std::string exchange_unsupported_text(const LauncherLayout& layout);

// Removes the download and whatever lies at the staging name (after a kill past the swap: the
// old copy), never following a link, so an interrupted update leaves nothing for good. Skipped
// silently while another launcher holds the lock; skipped with one Warn line when the file system
// refuses the lock. Logs one Info line only when it removed something.
void remove_update_leftovers(const LauncherLayout& layout);

}  // namespace tw
