#pragma once
// Bringing the window main to the front: used by the second start, the account link, a failed
// replay link and the end of a browser sign-in.
#include "shell/shell.h"

namespace tw {

// Any thread. Unminimizes, shows and focuses the window main; asks for the user's attention
// when the focus did not take. Errors are dropped.
void focus_main_window(shell::AppHandle& app);

}  // namespace tw
