#pragma once
// File-system steps that never follow a symbolic link inside the folders the installer owns.
// Errors are errno values (0 means success).
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

namespace tw {

// close(2) with its error, for files whose last write must be known to have landed.
int close_checked(UniqueFd& fd);

// Removes the entry name of the folder parent_fd: a folder with everything in it, anything else
// (a file, a link) itself. Links are never followed. ENOENT when nothing is there.
int remove_tree_at(int parent_fd, const std::string& name);
// The same for a path whose parent folder belongs to the launcher (its own folder "game" or
// "downloads"): the parent is not entered when it is a link.
int remove_path_nofollow(const std::filesystem::path& path);

// What lies at name in parent_fd, without following a link.
enum class EntryType { Missing, Directory, Regular, Symlink, Other };
EntryType entry_type_at(int parent_fd, const std::string& name, int* error = nullptr);

// Opens a folder (O_DIRECTORY | O_NOFOLLOW on the last component). -1 with errno set on failure.
int open_directory(const std::filesystem::path& path);
int open_directory_at(int parent_fd, const std::string& name);
// Creates the folder (0777 before the umask) unless it exists, then opens it as open_directory
// does: a link or a file in its place is refused.
int make_directory_nofollow(const std::filesystem::path& path);

// The names in the open folder, "." and ".." left out; empty when it cannot be listed.
std::vector<std::string> list_entry_names(int folder_fd);

// fsync with EINTR retried.
int fsync_retry(int fd);

}  // namespace tw
