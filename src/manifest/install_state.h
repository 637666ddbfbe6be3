#pragma once
// What "installed" means: the install record state.json, the folder of a version and the file
// name of the game client.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace tw {

struct InstalledState {
  std::optional<std::string> current_version;
  std::optional<std::string> previous_version;
  std::optional<std::string> installed_at;  // RFC 3339 text in UTC
  bool operator==(const InstalledState&) const = default;
};

// The reader's error: an input/output error with the system's text, or invalid data with the
// JSON reader's text.
struct InstallStateError {
  enum class Kind { Io, InvalidData };
  Kind kind = Kind::Io;
  std::string text;
};

// A missing file reads as all none. Object form (unknown keys skipped, duplicates refused) or an
// array of up to three values in key order.
Result<InstalledState, InstallStateError> read_install_state(const std::filesystem::path& path);
Result<InstalledState, InstallStateError> parse_install_state(std::string_view text);

// {"current_version", "previous_version", "installed_at"}, each written, null when none.
Json write_install_state(const InstalledState& state);

// "state.json" in the data folder.
std::filesystem::path install_state_path(const std::filesystem::path& data_dir);

// "tarnwick_client", with ".exe" for identifiers that begin with "windows" (case-sensitive).
std::string client_file_name(std::string_view platform);

// data_dir / "game" / version, the version as one path component.
std::filesystem::path join_version_dir(const std::filesystem::path& data_dir,
                                       std::string_view version);

// Whether something other than a folder (a link, a file) stands at "game" in the data folder.
// Nothing is read from or installed through such a "game": a link could lead anywhere.
bool game_folder_is_unusable(const std::filesystem::path& data_dir);

// The current version of state.json when it is a semantic version, "game" is a real folder and
// the platform's client is a regular file (links followed) in its version folder. An unreadable
// state.json is logged at Warn.
std::optional<std::string> probe_installed_version(const std::filesystem::path& data_dir,
                                                   std::string_view platform);

}  // namespace tw
