#pragma once
// Start-up: turns the bare process into the running launcher (or the headless self-test).
#include <string>
#include <vector>

#include "shell/app_context.h"
#include "state/app_state.h"

namespace tw {

// The program's entry. In window mode it answers only when the event loop ends.
int run(int argc, char** argv);

// True when one of the arguments, the program's name included, is exactly "--self-test".
bool has_self_test_switch(const std::vector<std::string>& args);

// Builds the application context on a thread with an 8 MiB stack and waits for it. A thread that
// cannot be started ends the process.
shell::AppContext create_context_on_thread();

// Runs the self-test on a worker of the state's run time, blocking this thread until it ends.
int drive_self_test(AppState& st);

// Ends the process at once with exit code 1 after "{what}: {error}" on standard error and, once
// the log is open, as an Error line in it.
[[noreturn]] void die(const std::string& what, const std::string& error);

}  // namespace tw
