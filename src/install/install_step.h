#pragma once
// The blocking step of an install: verify the downloaded build, extract it into the staging
// folder, check its client, put it in place, record it in state.json and prune.
#include <filesystem>

#include "base/result.h"
#include "install/build_info.h"
#include "install/digest.h"
#include "install/install_error.h"
#include "install/progress.h"
#include "manifest/install_state.h"
#include "manifest/manifest.h"

namespace tw {

// The part file and the staging folder are gone when this returns, whatever the outcome.
// streamed: the digests the download took of the part file, if any (see verify_part_file).
Result<InstalledState, InstallError> install_downloaded_build(
    const std::filesystem::path& data_dir, const std::filesystem::path& part_file,
    const BuildInfo& build, const ProgressSink& sink, ArchiveKind kind,
    const PartFileDigest* streamed = nullptr);

// Reads the client's mode (links not followed) and adds 0o755 to it.
Result<void, InstallError> make_client_executable(int staging_fd, const std::string& file_name,
                                                  const std::filesystem::path& client_path);

}  // namespace tw
