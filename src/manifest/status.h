#pragma once
// The game panel's status: what is installed, what is published and the action to offer.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "base/constants.h"
#include "base/json.h"
#include "shell/shell.h"
#include "state/app_state.h"
#include "state/game_manifest.h"

namespace tw {

enum class StatusAction { Install = 0, Update = 1, Play = 2, Retry = 3, Unavailable = 4 };

const char* action_json_name(StatusAction action);  // "install"
const char* action_log_name(StatusAction action);   // "Install"

struct LauncherStatus {
  std::string launcher_version{LAUNCHER_VERSION};
  std::optional<std::string> platform;
  std::optional<std::string> installed_version;
  std::optional<std::string> available_version;
  std::optional<std::uint64_t> download_bytes;
  bool online = false;
  StatusAction action = StatusAction::Unavailable;
  std::string message;
  std::string data_dir;
  std::optional<std::string> player_name;
  bool operator==(const LauncherStatus&) const = default;
};

// The page's record, keys in order: launcherVersion, platform, installedVersion,
// availableVersion, downloadBytes, online, action, message, dataDir, playerName.
Json write_launcher_status(const LauncherStatus& status);

// What the status is built from: the fetched manifest, or the text of why there is none.
using StatusOutcome = std::variant<std::reference_wrapper<const GameManifest>, std::string>;

// The pure part of the table: action and message from what is known.
struct StatusFacts {
  bool platform_supported = false;
  std::optional<std::string> installed;
  std::optional<std::string> available;
  // Set when the manifest was fetched and had no usable build; the error text.
  std::optional<std::string> no_build_error;
  // Set when fetching failed; the error text.
  std::optional<std::string> fetch_error;
};
struct ActionAndMessage {
  StatusAction action;
  std::string message;
};
ActionAndMessage decide_action(const StatusFacts& facts);

// Probes the installed version, reads settings.json and fills in the table.
LauncherStatus build_launcher_status(const AppState& st, const StatusOutcome& outcome);

// Fetches the manifest (nothing when the platform is unsupported), builds and logs the status.
LauncherStatus check_game_status(AppState& st);

// The get_status command: runs on a worker, answers the status.
void get_status_command(shell::CommandRequest request, AppState& st);

}  // namespace tw
