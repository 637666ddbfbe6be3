#include "app/startup.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/commands.h"
#include "app/setup_hook.h"
#include "base/constants.h"
#include "base/data_dir.h"
#include "base/data_dir_lock.h"
#include "base/env.h"
#include "base/file_logger.h"
#include "base/glib_log_bridge.h"
#include "base/leftovers.h"
#include "base/log.h"
#include "client/api_client.h"
#include "config/app_config.h"
#include "install/self_test.h"
#include "shell/app_builder.h"
#include "shell/embedded_page.h"
#include "shell/single_instance.h"
#include "shell/window_graphics.h"
#include "update/launcher_layout.h"
#include "update/update_folder.h"
#include "update/updater.h"

namespace tw {
namespace {

void* context_thread_body(void* out) {
  *static_cast<shell::AppContext*>(out) = build_app_context(shell::embedded_page_tables());
  return nullptr;
}

std::string working_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

}  // namespace

void die(const std::string& what, const std::string& error) {
  const std::string text = what + ": " + error;
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  log::error(log::kLib, "{}", text);  // nowhere before the log is open
  // _Exit, not exit: worker threads may still run, and nothing is cleaned up on this road.
  std::_Exit(1);
}

bool has_self_test_switch(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == kSelfTestSwitch) return true;
  }
  return false;
}

shell::AppContext create_context_on_thread() {
  shell::AppContext context;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, &context_thread_body, &context);
  pthread_attr_destroy(&attr);
  if (rc != 0) die("unable to create thread with 8MiB stack", std::strerror(rc));
  pthread_join(thread, nullptr);
  return context;
}

int drive_self_test(AppState& st) {
  return st.runtime->block_on([&st] { return run_self_test(st); });
}

int run(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  // Recorded before anything else: once an update replaced the program, /proc/self/exe names
  // the old, deleted file, while this path names the new one.
  auto program = running_program_path();
  // Also before anything else: a restart hands on the environment this instance started with,
  // not the variables start-up sets below for this process's own window.
  std::vector<std::string> initial_environment = process_environment_entries();

  // 1. Before any thread exists.
  if (!std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") &&
      ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0) != 0) {
    die("setting WEBKIT_DISABLE_DMABUF_RENDERER", std::strerror(errno));
  }
  const EnvLookup env = process_env();
  const bool self_test = has_self_test_switch(args);
  // Also before any thread exists: it sets variables for this process only.
  std::vector<std::string> window_only_environment;
  if (!self_test) window_only_environment = shell::keep_gl_out_of_the_window(env);

  // 2, 3. The data folder.
  const PreparedDataDir data = prepare_data_dir(choose_data_dir(env, user_database_home()));

  // A second start hands over before it opens the log or removes anything, so it never cuts
  // the first instance's log or removes what its install is using. The self-test never hands
  // over: it reports its own result.
  std::unique_ptr<shell::SingleInstance> instance;
  std::string instance_error;
  if (!self_test) {
    shell::SingleInstance::Role role{};
    auto claimed =
        shell::SingleInstance::claim(std::string(kAppIdentifier), args, working_folder(), role);
    if (claimed && role == shell::SingleInstance::Role::HandedOver) return 0;
    if (claimed) {
      instance = std::move(claimed.value());
    } else {
      instance_error = claimed.error();
    }
  }

  // 4. The log.
  UniqueFd log_file;
  if (data.usable) log_file = open_log_file(data.path / "launcher.log", LOG_TRUNCATE_BYTES);
  log::install(std::make_unique<FileLogger>(std::move(log_file)), log::Level::Info);
  install_glib_log_bridge();

  // 5. Leftovers, only by the holder of the data folder's lock.
  std::shared_ptr<const DataDirLock> lock;
  std::string lock_error;
  if (data.usable) {
    auto taken = DataDirLock::try_acquire(data.path);
    if (taken) {
      lock = std::move(taken.value());
    } else {
      lock_error = taken.take_error();
    }
  }
  if (lock) remove_install_leftovers(*lock);

  // 6, 7.
  const std::string base = manifest_base(env);
  const std::string platform = platform_identifier(env);
  log::info(log::kLib, "Tarnwick Launcher {} starting; data dir {}, platform {}, manifest base {}",
            LAUNCHER_VERSION, data.path.string(), platform, base);
  if (!instance_error.empty()) {
    log::warn(log::kLib, "running without the single-instance service: {}", instance_error);
  }
  if (!lock_error.empty()) {
    log::warn(log::kLib, "cannot lock the data folder: {}; not installing", lock_error);
  } else if (!lock) {
    log::warn(log::kLib, "another launcher process is using the data folder; not installing");
  }
  // An installed copy's own update leftovers, under the update's lock: an update that was
  // interrupted has no later attempt to remove them when nothing newer is published.
  if (program) {
    if (auto layout = find_launcher_layout(*program)) remove_update_leftovers(*layout);
  }

  // 8, 9.
  shell::AppContext context = create_context_on_thread();
  if (manifest_base_overridden(env)) {
    const std::string endpoint = launcher_manifest_url(base);
    if (override_updater_endpoint(context.config, endpoint)) {
      log::info(log::kLib, "launcher update endpoint overridden: {}", endpoint);
    }
  }

  // 10, 11, 12.
  auto http = HttpClient::create(launcher_http_settings());
  if (!http) die("HTTP client", http.error());
  const std::string api_base_url = api_base(env);
  auto api = ApiClient::create(http.value(), api_base_url);
  if (!api) die("account API client", api.error());

  auto st = std::make_shared<AppState>();
  st->http = http.value();
  st->data_dir = data.path;
  st->platform = platform;
  st->manifest_url = game_manifest_url(base);
  st->api = std::make_shared<const ApiClient>(std::move(api.value()));
  st->api_base = api_base_url;
  st->runtime = std::make_shared<Runtime>();
  st->data_dir_lock = lock;
  st->window_only_environment = std::move(window_only_environment);

  // 13.
  if (self_test) return drive_self_test(*st);

  // 14.
  std::shared_ptr<Updater> updater;
  {
    const std::filesystem::path program_path = program ? *program : std::filesystem::path();
    auto settings = Updater::settings_from_config(context.config.plugins.value("updater", Json()),
                                                  std::string(LAUNCHER_VERSION), program_path);
    if (settings) {
      updater = std::make_shared<Updater>(std::move(*settings), st->http, st->runtime);
    } else {
      log::warn(log::kUpdate, "running without the updater: {}", settings.error());
    }
  }
  if (!program) log::warn(log::kLib, "running without the restart service: {}", program.error());
  shell::AppBuilder builder;
  builder
      .single_instance(
          std::move(instance),
          [](shell::AppHandle& app, std::vector<std::string> second_args, std::string cwd) {
            on_second_start(app, std::move(second_args), std::move(cwd));
          })
      .url_scheme()
      .updater([updater](shell::CommandRequest request) {
        return updater && updater->handle(std::move(request));
      })
      .process(program ? program->string() : std::string(), std::move(initial_environment))
      .opener()
      .manage(st)
      .command_handler(
          [](shell::CommandRequest request) { return dispatch_command(std::move(request)); })
      .setup([](shell::AppHandle& app) { return setup_app(app); });
  auto code = builder.run(std::move(context), args);
  if (!code) die("error while running Tarnwick Launcher", code.error());
  return code.value();
}

}  // namespace tw
