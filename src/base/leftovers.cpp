#include "base/leftovers.h"

#include <filesystem>

namespace tw {

void remove_install_leftovers(const DataDirLock& lock) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove_all(lock.data_dir() / "downloads", ec);  // a link of that name goes, not its target

  fs::directory_iterator it(lock.data_dir() / "game", ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path& entry = it->path();
    if (!entry.filename().string().ends_with(".staging")) continue;
    std::error_code entry_ec;
    fs::file_status status = fs::symlink_status(entry, entry_ec);
    if (entry_ec) continue;
    if (fs::is_symlink(status)) {
      fs::remove(entry, entry_ec);
    } else if (fs::is_directory(status)) {
      fs::remove_all(entry, entry_ec);
    }
  }
}

}  // namespace tw
