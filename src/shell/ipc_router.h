#pragma once
// Page to native: every message of a page's bridge passes the permission check here, then goes
// to a built-in command or the launcher's handler. Answers go back through the page's queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "shell/event_hub.h"
#include "shell/page_queue.h"
#include "shell/shell.h"

namespace tw::shell {

// Who sent a message, as the window layer saw it.
struct IpcSender {
  std::string label;
  bool at_page_origin = false;  // the sending view's document is at the page's own origin
  std::shared_ptr<PageQueue> queue;
};

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kChannelKey = "__twChannel";

class IpcRouter {
 public:
  using CommandHandler = std::function<bool(CommandRequest request)>;
  struct Settings {
    std::string bridge_token;  // known only to the bridge script the shell injects
    std::set<std::string, std::less<>> allowed_commands;
    std::string app_version;
    CommandHandler updater;  // the "plugin:updater|…" commands; none without the service
  };

  IpcRouter(Settings settings, std::shared_ptr<EventHub> events, CommandHandler handler);
  void set_app(std::weak_ptr<AppHandle> app) { app_ = std::move(app); }

  // Main thread. A refusal comes back as text, to be answered straight to the sender; none means
  // the message went its way and its answer travels through the sender's queue.
  std::optional<std::string> receive(const IpcSender& sender, std::string_view text);

 private:
  bool run_builtin(const std::string& name, CommandRequest& request, const IpcSender& sender,
                   std::uint64_t page);
  void log_page_report(const Json& report);

  Settings settings_;
  std::shared_ptr<EventHub> events_;
  CommandHandler handler_;
  std::weak_ptr<AppHandle> app_;
};

}  // namespace tw::shell
