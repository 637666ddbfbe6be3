#pragma once
// What an interrupted install leaves behind: the folder "downloads" and every folder or symbolic
// link in "game" whose name ends with ".staging" (a plain file of such a name stays).
#include "base/data_dir_lock.h"

namespace tw {

// Removes them silently, every failure ignored. Taking the lock proves that no other launcher
// process is using them.
void remove_install_leftovers(const DataDirLock& lock);

}  // namespace tw
