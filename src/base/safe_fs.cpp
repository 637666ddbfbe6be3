/*
 * Wraps POSIX calls that work relative to open folder descriptors and pass O_NOFOLLOW or
 * AT_SYMLINK_NOFOLLOW, so a link is handled as the link itself. remove_tree_at builds on
 * entry_type_at, open_directory_at and clear_files_find_subdir to empty and remove a folder tree.
 * Failures come back as errno values.
 */
#include "base/safe_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tw {

int close_checked(UniqueFd& fd) {
  if (!fd) return 0;
  // The descriptor is released before close, so UniqueFd will not close it a second time even when
  // close fails.
  int rc = ::close(fd.release());
  return rc == 0 ? 0 : errno;
}

int open_directory_at(int parent_fd, const std::string& name) {
  return ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int open_directory(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

EntryType entry_type_at(int parent_fd, const std::string& name, int* error) {
  struct stat st {};
  if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (error) *error = errno;
    return EntryType::Missing;
  }
  if (error) *error = 0;
  if (S_ISDIR(st.st_mode)) return EntryType::Directory;
  if (S_ISREG(st.st_mode)) return EntryType::Regular;
  if (S_ISLNK(st.st_mode)) return EntryType::Symlink;
  return EntryType::Other;
}

namespace {

// Removes every non-folder entry of dir_fd and gives the name of one subfolder, if any.
int clear_files_find_subdir(int dir_fd, std::string& subdir, bool& found) {
  found = false;
  // fdopendir takes ownership of the duplicate and closedir closes it, which leaves dir_fd open
  // for the caller. The duplicate shares the read offset, hence the rewinddir.
  int dup_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return errno;
  DIR* dir = ::fdopendir(dup_fd);
  if (!dir) {
    int e = errno;
    ::close(dup_fd);
    return e;
  }
  ::rewinddir(dir);
  int result = 0;
  while (true) {
    // readdir returns null both at the end and on error; errno was reset first, so it stays 0 only
    // at the end.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      result = errno;
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = entry->d_type == DT_DIR;
    // Some file systems leave d_type unknown, so the type is asked for without following a link.
    if (entry->d_type == DT_UNKNOWN) {
      is_dir = entry_type_at(dir_fd, name) == EntryType::Directory;
    }
    // The scan stops at the first subfolder, and the caller descends into it before listing again.
    if (is_dir) {
      subdir = std::move(name);
      found = true;
      break;
    }
    // ENOENT means the entry is already gone, which counts as success.
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      result = errno;
      break;
    }
  }
  ::closedir(dir);
  return result;
}

}  // namespace

int remove_tree_at(int parent_fd, const std::string& name) {
  int error = 0;
  EntryType type = entry_type_at(parent_fd, name, &error);
  // error holds the fstatat errno here, ENOENT when nothing is there.
  if (type == EntryType::Missing) return error;
  if (type != EntryType::Directory) {
    return ::unlinkat(parent_fd, name.c_str(), 0) == 0 ? 0 : errno;
  }
  // Depth-first without recursion: one open folder at a time and a stack of names, so that
  // neither the call stack nor the descriptor table limits how deep a tree can be.
  UniqueFd current(open_directory_at(parent_fd, name));
  if (!current) return errno;
  std::vector<std::string> stack;
  while (true) {
    std::string subdir;
    bool found = false;
    // Example for t holding file x and folder d with file y: x is removed and d found; d is
    // entered with stack [d]; y is removed and no subfolder is found; the walk climbs back to t
    // and removes d; t is now empty with an empty stack, so t itself is removed.
    if (int e = clear_files_find_subdir(current.get(), subdir, found)) return e;
    if (found) {
      UniqueFd child(open_directory_at(current.get(), subdir));
      if (!child) {
        if (errno == ENOTDIR || errno == ELOOP) {
          // Replaced by something else meanwhile: remove that itself and look again.
          if (::unlinkat(current.get(), subdir.c_str(), 0) != 0 && errno != ENOENT) return errno;
          continue;
        }
        return errno;
      }
      stack.push_back(std::move(subdir));
      current = std::move(child);
      continue;
    }
    // An empty stack means current is the top folder. It is closed before being removed through
    // parent_fd.
    if (stack.empty()) {
      current.reset();
      return ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
    }
    // The walk climbs back through "..", so it needs no path and no open descriptor for each
    // level.
    UniqueFd parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return errno;
    current = std::move(parent);
    std::string done = std::move(stack.back());
    stack.pop_back();
    if (::unlinkat(current.get(), done.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return errno;
    }
  }
}

int remove_path_nofollow(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  // A bare name has an empty parent path, so the current folder is used.
  if (parent.empty()) parent = ".";
  UniqueFd parent_fd(open_directory(parent));
  if (!parent_fd) return errno;
  return remove_tree_at(parent_fd.get(), path.filename().native());
}

int make_directory_nofollow(const std::filesystem::path& path) {
  // EEXIST is accepted. open_directory then refuses a link or a file that stands at path.
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  return open_directory(path);
}

std::vector<std::string> list_entry_names(int folder_fd) {
  std::vector<std::string> names;
  int dup_fd = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return names;
  DIR* dir = ::fdopendir(dup_fd);
  if (!dir) {
    ::close(dup_fd);
    return names;
  }
  ::rewinddir(dir);  // the duplicate shares the folder's offset
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  return names;
}

int fsync_retry(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace tw
