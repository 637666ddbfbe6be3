#pragma once
// Starting the installed game client, without waiting for it.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "state/app_state.h"
#include "state/game_manifest.h"

namespace tw {

struct LaunchedGame {
  std::string version;
  std::uint32_t pid = 0;
};

// The manifest's server with surrounding white space removed; none when absent or blank.
std::optional<std::string> pick_server_address(const GameManifest& manifest);

// The client's arguments after the program path: the pairs --server, --name, --lang,
// --replay-url in this order, each only when its value is present.
std::vector<std::string> game_arguments(const std::optional<std::string>& server,
                                        const std::optional<std::string>& name,
                                        const std::optional<std::string>& language,
                                        const std::optional<std::string>& replay_url);

// Runs the checks in order and starts the client in its version folder with standard input
// empty and its output in game.log. The error is the text for the player.
Result<LaunchedGame> launch_game(AppState& st, std::optional<std::string> replay_url);

}  // namespace tw
