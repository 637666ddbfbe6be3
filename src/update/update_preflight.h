#pragma once
// What the check finds out before anything is downloaded, so that an update this copy would not
// or could not apply is refused once, at the check, instead of being downloaded at every start.
#include "base/result.h"
#include "update/launcher_layout.h"
#include "update/update_check.h"

namespace tw {

// Refused (and logged) when the layout already holds the update's version while the running
// launcher reports another: an earlier start installed it and its restart did not bring it.
Status refuse_update_installed_already(const FoundUpdate& update, const LauncherLayout& layout);

// Tries, under the update's lock, whether the layout's parent folder can exchange two entries in
// one step, with the update's own two names (made empty, exchanged and removed again). Refused
// (and logged) when the file system cannot; also when another launcher is updating this copy.
Status probe_folder_exchange(const LauncherLayout& layout);

}  // namespace tw
