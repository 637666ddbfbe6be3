#pragma once
// What start-up registers with the window shell, handed from the builder to the window module.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "base/result.h"
#include "shell/app_context.h"
#include "shell/shell.h"

namespace tw::shell {

struct AppRegistration {
  using SecondStartCallback =
      std::function<void(AppHandle& app, std::vector<std::string> args, std::string cwd)>;
  using CommandHandler = std::function<bool(CommandRequest request)>;
  using SetupHook = std::function<Status(AppHandle& app)>;
  using SecondStartSink = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // Connects later starts to the running application; empty without a single-instance service.
  std::function<void(SecondStartSink)> attach_second_start;
  SecondStartCallback second_start;
  bool url_scheme = false;
  bool opener = false;
  // The updater service: takes the page's "plugin:updater|…" commands.
  CommandHandler updater;
  // The process service: the program that "plugin:process|restart" starts again (empty without
  // the service). The module sets restart_requested when the loop ended for a restart.
  std::string restart_program;
  bool restart_requested = false;
  std::map<std::type_index, std::shared_ptr<void>> states;
  CommandHandler handler;
  SetupHook setup;
};

// The window module's entry point (libtarnwick_shell.so): builds the application and runs its
// event loop on the calling thread.
Result<int> run_window_app(AppRegistration& registration, AppContext context,
                           std::vector<std::string> argv);

}  // namespace tw::shell

// The C entry point that the builder looks up in the module.
extern "C" void tw_shell_run_window_app(tw::shell::AppRegistration* registration,
                                        tw::shell::AppContext* context,
                                        std::vector<std::string>* argv, tw::Result<int>* result);
