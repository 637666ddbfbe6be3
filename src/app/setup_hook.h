#pragma once
// What ties the launcher to the desktop: the setup hook (URL scheme, incoming links, the links
// of this start), the second start's callback, and bringing the window main forward.
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/shell.h"

namespace tw {

// Main thread, once, after the application is built. Never fails the start.
Status setup_app(shell::AppHandle& app);

// The single-instance service's thread, once per later start of the launcher.
void on_second_start(shell::AppHandle& app, std::vector<std::string> args, std::string cwd);

}  // namespace tw
