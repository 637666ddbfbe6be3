#pragma once
// The page's account commands that run on a worker of the run time.
#include "account/account_status.h"
#include "shell/shell.h"
#include "state/app_state.h"

namespace tw {

// Answers an AccountStatus, or "No home folder found for the sign-in file.".
void account_status_command(shell::CommandRequest request, AppState& st);
// Answers "signedOut" with a notice, or "No home folder found for the sign-in file.".
void account_sign_out_command(shell::CommandRequest request, AppState& st);
// Argument register (boolean). Answers "waiting" or "signedOut" at once; the finishing task sends
// the final status as the event "account".
void account_sign_in_command(shell::CommandRequest request, AppState& st);

// Sends the event "account" with the status to the window "main".
Status emit_account_event(shell::AppHandle& app, const AccountStatus& status);

}  // namespace tw
