#pragma once
// What an interrupted install leaves behind: the folder "downloads", every folder or symbolic
// link in "game" whose name ends with ".staging" (a plain file of such a name stays), and the
// copy of a version that activation set aside.
#include <string>
#include <string_view>

#include "base/data_dir_lock.h"

namespace tw {

// Where activation keeps the old copy of a version while the new one moves in, on file systems
// that cannot exchange two folders in one step. The "~" never occurs in a version, so no
// version's own folder has such a name, and the name does not end with ".staging": a start
// after a kill between the two moves finds the copy and puts it back.
inline constexpr std::string_view kSetAsideSuffix = "~set-aside";
std::string set_aside_name(std::string_view version);

// Removes them silently, every failure ignored; a set-aside copy goes back to its version's
// name when that name is free, else it is removed. "game" is entered only when it is a real
// folder, never through a link. Taking the lock proves that no other launcher process is using
// them.
void remove_install_leftovers(const DataDirLock& lock);

}  // namespace tw
