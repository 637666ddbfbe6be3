#pragma once
// The installed launcher: one folder of its own (…/lib/tarnwick-launcher) holding the program,
// its libraries, the window module and a file naming its version. Only such a folder, in a place
// this user may change, can update itself.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tw {

inline constexpr std::string_view kLayoutFolderName = "tarnwick-launcher";
inline constexpr std::string_view kLayoutVersionFile = "version";
inline constexpr std::string_view kLayoutProgramName = "TarnwickLauncher";

struct LauncherLayout {
  std::filesystem::path program;  // the path the program was started from
  std::filesystem::path folder;   // the folder the updater replaces
  std::filesystem::path parent;   // where the download and the staging folder go
  std::string version;            // what the folder's version file names
};

// The program's own path as the kernel names it now; read once at start, since after an update
// /proc/self/exe names the replaced file.
Result<std::filesystem::path> running_program_path();

// The layout around the program, or why this launcher cannot update itself (a build tree, a
// folder this user cannot change).
Result<LauncherLayout> find_launcher_layout(const std::filesystem::path& program);

// The version a layout folder names (its version file: a regular file, not a link, read capped).
Result<std::string> read_layout_version(int folder_fd);

}  // namespace tw
