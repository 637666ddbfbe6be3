#include "base/data_dir.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"

namespace tw {

bool make_private_folder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // Opened without following a link, then checked through the open folder itself, so a swap
  // between the check and the use is not possible.
  UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return false;
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return false;
  }
  if ((info.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0) return false;
  return true;
}

PreparedDataDir prepare_data_dir(const DataDirChoice& choice) {
  std::error_code ec;
  if (choice.source != DataDirSource::Temporary) {
    std::filesystem::create_directories(choice.path, ec);
    return {choice.path, true};
  }
  if (auto parent = choice.path.parent_path(); !parent.empty()) {
    std::filesystem::create_directories(parent, ec);
  }
  if (make_private_folder(choice.path)) return {choice.path, true};
  std::string pattern = choice.path.string() + "-XXXXXX";
  if (::mkdtemp(pattern.data())) return {pattern, true};
  return {choice.path, false};
}

}  // namespace tw
