#include "shell/app_builder.h"

#include <dlfcn.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/log.h"
#include "shell/app_registration.h"

namespace tw::shell {

struct AppBuilder::Impl {
  std::unique_ptr<SingleInstance> single_instance;
  AppRegistration registration;
  std::vector<std::string> restart_environment;
};

AppBuilder::AppBuilder() : impl_(std::make_unique<Impl>()) {}
AppBuilder::~AppBuilder() = default;

AppBuilder& AppBuilder::single_instance(std::unique_ptr<SingleInstance> claimed,
                                        SecondStartCallback cb) {
  impl_->single_instance = std::move(claimed);
  impl_->registration.second_start = std::move(cb);
  impl_->registration.attach_second_start = nullptr;
  if (SingleInstance* service = impl_->single_instance.get()) {
    impl_->registration.attach_second_start = [service](AppRegistration::SecondStartSink sink) {
      service->on_second_start(std::move(sink));
    };
  }
  return *this;
}

AppBuilder& AppBuilder::url_scheme() {
  impl_->registration.url_scheme = true;
  return *this;
}

AppBuilder& AppBuilder::updater(CommandHandler handler) {
  impl_->registration.updater = std::move(handler);
  return *this;
}

namespace {

// The start-up notification tokens are for the first window only: GTK takes them from the
// environment when that window opens, and a token handed on would be one already used.
bool is_startup_token(std::string_view entry) {
  for (std::string_view name : {"DESKTOP_STARTUP_ID=", "XDG_ACTIVATION_TOKEN="})
    if (entry.starts_with(name)) return true;
  return false;
}

}  // namespace

AppBuilder& AppBuilder::process(std::string program, std::vector<std::string> environment) {
  impl_->registration.restart_program = std::move(program);
  std::erase_if(environment, is_startup_token);
  impl_->restart_environment = std::move(environment);
  return *this;
}

AppBuilder& AppBuilder::opener() {
  impl_->registration.opener = true;
  return *this;
}

AppBuilder& AppBuilder::command_handler(CommandHandler handler) {
  impl_->registration.handler = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  impl_->registration.setup = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::manage_erased(std::type_index type, std::shared_ptr<void> state) {
  impl_->registration.states[type] = std::move(state);
  return *this;
}

namespace {

constexpr const char* kWindowModuleName = "libtarnwick_shell_window.so";

// Starts program in place of this process with the given environment. Every descriptor is
// closed on exec, so the new program inherits neither the data folder's lock nor any connection.
// Answers only on failure.
int exec_program(const std::string& program, const std::vector<std::string>& environment) {
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
  ::execve(program.c_str(), argv, envp.data());
  return errno;
}

// An installed launcher carries the module in the program's own folder; the build tree has it
// where it was built.
std::string window_module_path() {
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const auto beside = program.parent_path() / kWindowModuleName;
    if (std::filesystem::is_regular_file(beside, ec)) return beside.string();
  }
  return TW_SHELL_MODULE_PATH;
}

}  // namespace

// GTK and WebKitGTK are loaded only here, with the window module, so that a headless run (the
// self-test) does not pay for them at start.
Result<int> AppBuilder::run(AppContext context, std::vector<std::string> argv) {
  const std::string module_path = window_module_path();
  void* module = ::dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return fail(std::string("loading the window shell: ") + ::dlerror());
  auto* entry = reinterpret_cast<decltype(&tw_shell_run_window_app)>(
      ::dlsym(module, "tw_shell_run_window_app"));
  if (!entry) return fail(std::string("loading the window shell: ") + ::dlerror());
  Result<int> result = fail(std::string("the window shell did not run"));
  entry(&impl_->registration, &context, &argv, &result);
  // The loop has ended and released its waiters; now the single-instance thread can stop. The
  // module stays loaded: its code may still run in threads that end with the process.
  impl_->single_instance.reset();
  if (result && impl_->registration.restart_requested) {
    log::info("tarnwick_shell::process", "restarting {}",
              tw::quoted(impl_->registration.restart_program));
    int error = exec_program(impl_->registration.restart_program, impl_->restart_environment);
    log::error("tarnwick_shell::process", "restarting the launcher failed: {}",
               std::strerror(error));
    return 1;
  }
  return result;
}

}  // namespace tw::shell
