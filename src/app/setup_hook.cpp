/*
 * Ties the launcher to the desktop once at setup: registers each URL scheme the app reports,
 * stopping at the first failure, which is only logged, listens for new deep links, and handles the
 * links this start received. Later starts hand their arguments on and focus the window.
 */
#include "app/setup_hook.h"

#include "base/log.h"
#include "launch/links.h"
#include "shell/window_focus.h"

namespace tw {

Status setup_app(shell::AppHandle& app) {
  // An empty scheme list leaves this a success and logs as registered.
  Status registered;
  for (const auto& scheme : app.desktop_url_schemes()) {
    registered = app.register_url_scheme(scheme);
    if (!registered) break;
  }
  if (registered)
    log::info(log::kLib, "{}:// registered", URL_SCHEME);
  else
    log::warn(log::kLib, "{}:// not registered: {}", URL_SCHEME, registered.error());

  app.listen("deep-link://new-url",
             [&app](const Json& payload) { on_deep_link_urls(app, payload); });

  auto links = app.start_links();
  if (links && links.value()) {
    for (const auto& url : *links.value()) handle_link(app, url);
  }
  return {};
}

void on_second_start(shell::AppHandle& app, std::vector<std::string> args, std::string cwd) {
  (void)cwd;  // the working folder of a later start plays no part
  app.handle_cli_arguments(args);
  focus_main_window(app);
}

}  // namespace tw
