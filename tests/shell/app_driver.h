#pragma once
// Runs a real shell application on the main thread and drives it from a second thread, the way
// the page and the launcher's own threads reach it.
#include <functional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/app_builder.h"
#include "shell/fixture_page.h"

namespace tw::shell::testing {

WindowConfig fixture_window(std::string label);
AppContext fixture_context(const FixturePage& page, std::vector<std::string> allowed,
                           std::vector<WindowConfig> windows = {fixture_window("main")});

// The release policy of the launcher's configuration, with connect-src also allowing 'self' so
// the tests can fetch the page files.
std::string fixture_policy();

// Builds the application from the context with `handler`, runs `drive` on its own thread once
// the setup hook ran, and ends the application when `drive` returns. Answers the exit code.
Result<int> run_app(AppContext context, AppBuilder::CommandHandler handler,
                    std::function<void(App& app)> drive,
                    std::vector<std::string> argv = {"/usr/bin/tarnwick-test"});

// Waits until the window's page has loaded with the bridge in place.
bool wait_for_page(App& app, const std::string& label = "main");
// Runs an async function body in the page; gtest failure on error.
Json in_page(App& app, const std::string& body, const std::string& label = "main");

}  // namespace tw::shell::testing
