/*
 * Finds where the running launcher sits and whether it may replace itself. running_program_path
 * reads the kernel's link to the running program. find_launcher_layout derives the folder and its
 * parent from that path, then requires the folder's name, a readable version file inside it, and
 * write access to both folders. read_layout_version is also used by the updater to check an
 * unpacked staging folder.
 */
#include "update/launcher_layout.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "base/data_file.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "install/install_error.h"

namespace tw {
namespace {

constexpr std::size_t kVersionFileMaxBytes = 256;

// AT_EACCESS checks against the effective user and group; creating, renaming or removing entries
// in a folder needs both write and search access.
bool writable(const std::filesystem::path& folder) {
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace

Result<std::filesystem::path> running_program_path() {
  std::error_code ec;
  // /proc/self/exe is a link the kernel keeps to the running program, so this works only where
  // /proc is mounted.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot find the launcher's own program: " + ec.message());
  return path;
}

Result<std::string> read_layout_version(int folder_fd) {
  auto read = read_data_file_at(folder_fd, std::string(kLayoutVersionFile), kVersionFileMaxBytes);
  if (!read) return fail(read.error().text);
  // Surrounding white space is dropped, so "1.4.0\n" yields "1.4.0"; a file of only white space
  // counts as empty.
  std::string text(trim_unicode_white_space(*read));
  if (text.empty()) return fail("the file is empty");
  return text;
}

Result<LauncherLayout> find_launcher_layout(const std::filesystem::path& program) {
  LauncherLayout layout;
  layout.program = program;
  // For …/lib/tarnwick-launcher/TarnwickLauncher, folder is …/lib/tarnwick-launcher and parent is
  // …/lib.
  layout.folder = program.parent_path();
  layout.parent = layout.folder.parent_path();
  const std::string folder_text = path_text(layout.folder);
  const std::string not_installed =
      "this launcher is not an installed copy (" + folder_text + "): it cannot update itself";
  // A build tree fails here because its folder has another name; a relative path with no folder
  // above gives an empty parent.
  if (layout.folder.filename() != kLayoutFolderName || layout.parent.empty()) {
    return fail(not_installed);
  }
  UniqueFd folder(::open(layout.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return fail(not_installed);
  auto version = read_layout_version(folder.get());
  if (!version) return fail(not_installed);
  layout.version = std::move(*version);
  // The parent must be writable too, because the exchange renames entries in it.
  if (!writable(layout.parent) || !writable(layout.folder)) {
    return fail("the launcher's folder " + folder_text +
                " cannot be changed by this user: update it the way it was installed");
  }
  return layout;
}

}  // namespace tw
