#pragma once
// The launcher's one way of writing its JSON files: whole, to a temporary file beside the target,
// flushed, then renamed over the target.
#include <sys/types.h>

#include <filesystem>

#include "base/json.h"
#include "base/result.h"

namespace tw {

struct AtomicWriteOptions {
  mode_t mode = 0666;           // before the umask; 0600 files also end with exactly this mode
  bool final_line_feed = true;  // settings.json and state.json end with one; session.json not
  bool private_file = false;    // exactly mode, whatever the umask
};

// The temporary path: the target with its extension replaced by "json.tmp".
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

// Writes the pretty form of value. The temporary file is always created afresh, never through a
// link planted at its name. On failure the target keeps its old content and the temporary
// file may stay behind. The error is the system's text.
Status write_json_atomic(const std::filesystem::path& target, const Json& value,
                         const AtomicWriteOptions& options = {});

}  // namespace tw
