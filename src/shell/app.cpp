/*
 * Implements the application object that pages and commands reach through AppHandle. It keeps the
 * open web windows in a mutex-guarded list, forwards events to the EventHub and looks up managed
 * state by type. Opening links and URL-scheme work go to the configured services, and each of
 * these fails when its service is not set up. Ending goes through the MainLoopGate: exit marks the
 * gate as ending and posts a quit of the GLib main loop that run_loop owns, and restart does the
 * same after recording the request.
 */
#include "shell/app.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tw::shell {

App::App(std::shared_ptr<MainLoopGate> gate, std::shared_ptr<EventHub> events,
         std::map<std::type_index, std::shared_ptr<void>> states, AppServices services)
    : gate_(std::move(gate)),
      events_(std::move(events)),
      states_(std::move(states)),
      services_(std::move(services)) {}

Status App::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  // The label is checked against the window list first, so an event for an unknown label fails
  // instead of reaching the hub.
  if (!web_window(label)) return fail("no window labelled " + tw::quoted(label));
  events_->emit_to_page(label, event, payload);
  return {};
}

void App::listen(std::string_view event, EventHandler handler) {
  events_->listen_app(std::string(event), std::move(handler));
}

void App::emit_app_event(std::string_view event, const Json& payload) {
  events_->emit_app(event, payload);
}

void App::exit(int code) {
  exit_code_.store(code);
  gate_->begin_ending();
  // Queued, so a request made before the loop runs ends it as soon as it starts.
  gate_->post([self = shared_from_this()] {
    if (self->loop_) g_main_loop_quit(self->loop_);
  });
}

Status App::restart() {
  if (services_.restart_program.empty()) return fail("the process service is not set up");
  // Checked before anything ends, so a restart that cannot work leaves this instance running.
  if (::access(services_.restart_program.c_str(), X_OK) != 0) {
    return fail("cannot start " + tw::quoted(services_.restart_program) + ": " +
                std::strerror(errno));
  }
  // The flag is set before exit, so once the loop ends, restart_requested() already reads true.
  restart_requested_.store(true);
  exit(0);
  return {};
}

std::shared_ptr<Window> App::window(std::string_view label) {
  // window() refuses once the gate is ending, while web_window still answers, so shell code can
  // keep reaching windows during shutdown.
  if (gate_->ending()) return nullptr;  // the application is closing: no window to work on
  return web_window(label);
}

std::shared_ptr<WebWindow> App::web_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  // Labels are matched in the order windows were added; with duplicate labels, the first one added
  // wins.
  for (const auto& w : windows_)
    if (w->label() == label) return w;
  return nullptr;
}

Status App::open_url(const std::string& url) {
  if (!services_.opener) return fail("the opener is not set up");
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    // The fallback text covers a failure that comes with no GError.
    std::string text = error ? error->message : "the URL could not be opened";
    g_clear_error(&error);
    return fail(text);
  }
  return {};
}

std::vector<std::string> App::desktop_url_schemes() {
  if (!services_.url_scheme) return {};
  return services_.url_scheme->configured_schemes();
}

Status App::register_url_scheme(std::string_view scheme) {
  if (!services_.url_scheme) return fail("the URL-scheme service is not set up");
  return services_.url_scheme->register_scheme(scheme);
}

Result<std::optional<std::vector<std::string>>> App::start_links() {
  if (!services_.url_scheme) return fail("the URL-scheme service is not set up");
  return services_.url_scheme->start_links();
}

void App::handle_cli_arguments(const std::vector<std::string>& args) {
  if (!services_.url_scheme) return;
  auto link = services_.url_scheme->link_of_arguments(args);
  // Only arguments the URL-scheme service recognises as a link produce an event; the payload is a
  // one-element array holding that link.
  if (!link) return;
  Json urls = Json::array();
  urls.push_back(*link);
  emit_app_event(kDeepLinkEvent, urls);
}

void App::add_window(std::shared_ptr<WebWindow> window) {
  std::lock_guard lock(windows_mutex_);
  windows_.push_back(std::move(window));
}

void App::window_closed() {
  std::lock_guard lock(windows_mutex_);
  // A window whose widget is gone counts as closed, and the loop quits when the last window is
  // removed.
  std::erase_if(windows_, [](const std::shared_ptr<WebWindow>& w) { return !w->widget(); });
  if (windows_.empty() && loop_) g_main_loop_quit(loop_);
}

void App::run_loop() {
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  // loop_ is set only while the loop runs, so exit and window_closed can quit it; it is cleared
  // once the loop is released.
  g_main_loop_unref(loop_);
  loop_ = nullptr;
}

void App::close_windows() {
  std::vector<std::shared_ptr<WebWindow>> windows;
  {
    std::lock_guard lock(windows_mutex_);
    // Swapping under the lock and destroying the windows outside it means window teardown runs
    // without windows_mutex_ held.
    windows.swap(windows_);
  }
  windows.clear();  // each destroys its GTK window
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

void* App::find_state(std::type_index type) {
  auto it = states_.find(type);
  // A type that was never registered gives null.
  return it == states_.end() ? nullptr : it->second.get();
}

}  // namespace tw::shell
