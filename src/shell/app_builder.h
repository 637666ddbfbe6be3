#pragma once
// Builds the window shell in the order start-up registers its parts, then runs the event loop.
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "base/result.h"
#include "shell/app_context.h"
#include "shell/app_registration.h"
#include "shell/shell.h"
#include "shell/single_instance.h"

namespace tw::shell {

class AppBuilder {
 public:
  using SecondStartCallback = AppRegistration::SecondStartCallback;
  // True when the handler took the request; false lets the shell answer "not found".
  using CommandHandler = AppRegistration::CommandHandler;
  using SetupHook = AppRegistration::SetupHook;

  AppBuilder();
  ~AppBuilder();

  // The single-instance service: an identity already claimed as primary (or none without a bus).
  AppBuilder& single_instance(std::unique_ptr<SingleInstance> claimed, SecondStartCallback cb);
  AppBuilder& url_scheme();
  // The self-updater: the handler of the page's "plugin:updater|…" commands.
  AppBuilder& updater(CommandHandler handler);
  // The process service: a restart ends this instance cleanly (the loop, the single-instance
  // name) and starts program in its place with environment ("NAME=value" entries): the one this
  // instance started with, not what it set for its own window, and without the start-up
  // notification tokens its window used up.
  AppBuilder& process(std::string program, std::vector<std::string> environment);
  AppBuilder& opener();

  template <class T>
  AppBuilder& manage(std::shared_ptr<T> state) {
    return manage_erased(std::type_index(typeid(T)), std::static_pointer_cast<void>(state));
  }
  AppBuilder& command_handler(CommandHandler handler);
  AppBuilder& setup(SetupHook hook);

  // Loads the window module, builds the application from the context and runs the event loop on
  // this thread. Answers the exit code when the loop ends, or the error of loading or building.
  // After a restart request it does not return: the program starts again in this process.
  Result<int> run(AppContext context, std::vector<std::string> argv);

 private:
  AppBuilder& manage_erased(std::type_index type, std::shared_ptr<void> state);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::shell
