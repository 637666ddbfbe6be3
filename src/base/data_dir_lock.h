#pragma once
// The advisory lock on the data folder (flock on "launcher.lock" in it), held for the life of the
// process that stays. Only its holder removes the leftovers of an interrupted install or
// installs; another launcher process on the same data folder does neither.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace tw {

inline constexpr std::string_view kDataDirLockName = "launcher.lock";

class DataDirLock {
 public:
  // The lock when this process could take it now; null when another process holds it. An error
  // when the lock file cannot be opened or is not a regular file (a planted link, FIFO or
  // folder): "{path}: {reason}". Never waits.
  static Result<std::shared_ptr<const DataDirLock>> try_acquire(
      const std::filesystem::path& data_dir);

  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  DataDirLock(std::filesystem::path data_dir, UniqueFd fd)
      : data_dir_(std::move(data_dir)), fd_(std::move(fd)) {}
  std::filesystem::path data_dir_;
  UniqueFd fd_;
};

}  // namespace tw
