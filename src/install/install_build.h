#pragma once
// The installer that install_game and the self-test run: refuses a second install, takes the
// manifest, downloads the platform's build, verifies, unpacks and activates it, all on the
// calling thread (install_game runs on the blocking pool, which is there for work this long).
#include <string>
#include <string_view>

#include "base/result.h"
#include "install/progress.h"
#include "manifest/status.h"
#include "state/app_state.h"

namespace tw {

inline constexpr std::string_view kInstallAlreadyRunning = "An installation is already running.";
// Followed by ": " and the lock file's path and what is wrong with it.
inline constexpr std::string_view kCannotLockDataDir =
    "Cannot lock the data folder for the installation";

// Verifies the build with the key compiled into the launcher.
Result<LauncherStatus> install_build(AppState& st, ProgressSink sink);
// The same with the given minisign public key text.
Result<LauncherStatus> install_build_with_key(AppState& st, ProgressSink sink,
                                              std::string public_key);

}  // namespace tw
