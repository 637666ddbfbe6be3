/*
 * Prepares the launcher's private folders and environment. The folder helper empties artifacts and
 * creates the home's XDG folders and a data folder under dir. The environment helper names only
 * those folders, the test's display and session bus, and one server base used both for downloads
 * and, with "/api" appended, for the account API.
 */
#include "e2e/launcher_env.h"

#include <fmt/format.h>

#include <cstdlib>

namespace tw::e2e {

namespace fs = std::filesystem;

namespace {

std::string env_entry(const char* name) {
  // An unset variable still yields an entry, with an empty value, rather than being dropped.
  const char* value = std::getenv(name);
  return fmt::format("{}={}", name, value ? value : "");
}

}  // namespace

void prepare_private_folders(const fs::path& dir, const fs::path& artifacts) {
  fs::create_directories(artifacts);
  for (const auto& old : fs::directory_iterator(artifacts)) fs::remove_all(old.path());
  for (auto sub : {"home/data", "home/config", "home/cache", "home/state", "home/run", "data"})
    fs::create_directories(dir / sub);
  // The runtime folder is made owner-only, as the XDG base directory rules require of
  // XDG_RUNTIME_DIR.
  fs::permissions(dir / "home/run", fs::perms::owner_all);
}

std::vector<std::string> private_launcher_env(const fs::path& dir, const std::string& server_base) {
  const fs::path home = dir / "home";
  return {
      "PATH=/usr/bin:/bin",
      env_entry("DISPLAY"),
      env_entry("XAUTHORITY"),
      env_entry("DBUS_SESSION_BUS_ADDRESS"),
      // No accessibility bus, no settings written anywhere but memory.
      "NO_AT_BRIDGE=1",
      "GSETTINGS_BACKEND=memory",
      "HOME=" + home.string(),
      "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_CACHE_HOME=" + (home / "cache").string(),
      "XDG_STATE_HOME=" + (home / "state").string(),
      "XDG_RUNTIME_DIR=" + (home / "run").string(),
      "TW_LAUNCHER_DATA_DIR=" + (dir / "data").string(),
      "TW_LAUNCHER_MANIFEST_BASE=" + server_base,
      "TW_LAUNCHER_API_BASE=" + server_base + "/api",
  };
}

}  // namespace tw::e2e
