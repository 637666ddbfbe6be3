#pragma once
// The player's choices in settings.json of the data folder: the player name and the language.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace tw {

struct Settings {
  std::optional<std::string> player_name;
  std::optional<std::string> language;  // none: automatic
  bool operator==(const Settings&) const = default;
};

std::filesystem::path settings_path(const std::filesystem::path& data_dir);

// The file's JSON: player_name always (null when unset), language only when set.
Json settings_to_json(const Settings& settings);
// An object with player_name and language (each a text or null, other keys ignored), or an
// array of the two in that order. The error is the reader's message.
Result<Settings> parse_settings(std::string_view text);

// A missing file (or data folder) is the default; another read failure is the system's text; a
// file of the wrong form is the reader's message.
Result<Settings> read_settings_file(const std::filesystem::path& data_dir);
// Never fails: an unreadable file is logged ("ignoring unreadable settings.json: {}") and
// counts as the default.
Settings read_settings(const std::filesystem::path& data_dir);
// Atomic write of the file at path (settings.json.tmp beside it).
Status write_settings(const std::filesystem::path& path, const Settings& settings);

// The text without control characters (below U+0020 and U+007F to U+009F). No trimming.
std::string clean_player_name(std::string_view text);

}  // namespace tw
