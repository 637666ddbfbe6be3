#pragma once
// The running application behind AppHandle: its windows, its events, its managed state and its
// services. Made and driven by AppBuilder on the main thread.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "shell/app_context.h"
#include "shell/event_hub.h"
#include "shell/main_loop.h"
#include "shell/shell.h"
#include "shell/url_scheme_service.h"
#include "shell/web_window.h"

typedef struct _GMainLoop GMainLoop;

namespace tw::shell {

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

struct AppServices {
  bool opener = false;
  std::string restart_program;                   // empty without the process service
  std::unique_ptr<UrlSchemeService> url_scheme;  // null when the service is not set up
};

class App : public AppHandle, public std::enable_shared_from_this<App> {
 public:
  App(std::shared_ptr<MainLoopGate> gate, std::shared_ptr<EventHub> events,
      std::map<std::type_index, std::shared_ptr<void>> states, AppServices services);

  Status emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  void listen(std::string_view event, EventHandler handler) override;
  void emit_app_event(std::string_view event, const Json& payload) override;
  void exit(int code) override;
  Status restart() override;
  bool restart_requested() const { return restart_requested_.load(); }
  std::shared_ptr<Window> window(std::string_view label) override;
  Status open_url(const std::string& url) override;
  std::vector<std::string> desktop_url_schemes() override;
  Status register_url_scheme(std::string_view scheme) override;
  Result<std::optional<std::vector<std::string>>> start_links() override;
  void handle_cli_arguments(const std::vector<std::string>& args) override;

  // Shell side (main thread unless said otherwise).
  void add_window(std::shared_ptr<WebWindow> window);
  std::shared_ptr<WebWindow> web_window(std::string_view label);  // any thread
  void window_closed();
  void run_loop();
  int exit_code() const { return exit_code_.load(); }
  void close_windows();
  const std::shared_ptr<MainLoopGate>& gate() const { return gate_; }

 protected:
  void* find_state(std::type_index type) override;

 private:
  std::shared_ptr<MainLoopGate> gate_;
  std::shared_ptr<EventHub> events_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  AppServices services_;
  std::mutex windows_mutex_;
  std::vector<std::shared_ptr<WebWindow>> windows_;
  GMainLoop* loop_ = nullptr;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> restart_requested_{false};
};

}  // namespace tw::shell
