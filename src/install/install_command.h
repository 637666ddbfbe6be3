#pragma once
// The IPC command install_game: installs or updates the game, sending progress over the page's
// channel, and answers the new status or the error text.
#include "shell/shell.h"
#include "state/app_state.h"

namespace tw {

void install_game_command(shell::CommandRequest request, AppState& st);

}  // namespace tw
