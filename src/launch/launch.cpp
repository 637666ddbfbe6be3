/*
 * Starts the installed client without waiting for it. launch_game runs its checks in order and
 * picks a server only when the cached manifest describes the installed version. It then opens
 * game.log and spawns the client with posix_spawn. The child runs in its version folder, with
 * /dev/null as input, the log or /dev/null for output and errors, and no other inherited
 * descriptors. Its environment is the launcher's minus the window-only variables. Only the version
 * and pid are returned.
 */
#include "launch/launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/data_file.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/sys_error.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "languages/languages.h"
#include "manifest/install_state.h"
#include "manifest/platform.h"

extern char** environ;

namespace tw {
namespace {

// Like the self-test's form, but the value goes through tw::quoted.
std::string optional_log(const std::optional<std::string>& value) {
  return value ? fmt::format("Some({})", tw::quoted(*value)) : "None";
}

bool names_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file also counts.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Owns the file actions: destroy runs only when init succeeded, and copying is deleted so it runs
// at most once.
class SpawnActions {
 public:
  SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

// The launcher's own environment, without what start-up set only for the launcher's window.
std::vector<char*> client_environment(const std::vector<std::string>& window_only) {
  std::vector<char*> result;
  // The pointers into environ are kept as they are, not copied.
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    // An entry without '=' counts as a name in full. Names are matched exactly and with case.
    const std::string_view name = text.substr(0, text.find('='));
    bool skip = false;
    for (const auto& left_out : window_only) skip = skip || name == left_out;
    if (!skip) result.push_back(*entry);
  }
  // posix_spawn needs the list to end with a null pointer.
  result.push_back(nullptr);
  return result;
}

// Starts the program in its folder; output and errors go to the two descriptors, or are
// discarded when they are not open. Every other descriptor is closed in the child.
Result<pid_t> spawn_client(const std::filesystem::path& program, const std::filesystem::path& cwd,
                           const std::vector<std::string>& args, int out_fd, int err_fd,
                           const std::vector<std::string>& window_only_environment) {
  SpawnActions actions;
  if (!actions.ok()) return fail(sys_error_text(ENOMEM));
  auto* fa = actions.get();
  // Each action is added only while every earlier one succeeded, so the first failing code is the
  // one reported.
  int rc = ::posix_spawn_file_actions_addchdir_np(fa, cwd.c_str());
  if (rc == 0) rc = ::posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) {
    rc = out_fd >= 0 ? ::posix_spawn_file_actions_adddup2(fa, out_fd, 1)
                     : ::posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0);
  }
  if (rc == 0) {
    rc = err_fd >= 0 ? ::posix_spawn_file_actions_adddup2(fa, err_fd, 2)
                     : ::posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0);
  }
  // The actions run in order, so closing from 3 comes after the log has been copied to 1 and 2;
  // the originals, at 3 or above, are closed in the child.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(fa, 3);
  if (rc != 0) return fail(sys_error_text(rc));

  std::string program_text = program.string();
  std::vector<char*> argv;
  argv.push_back(program_text.data());
  // The copy gives argv writable char pointers that stay valid until posix_spawn returns.
  std::vector<std::string> owned = args;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<char*> envp = client_environment(window_only_environment);
  pid_t pid = 0;
  // posix_spawn, not posix_spawnp, so the program path is used as given with no PATH search.
  rc = ::posix_spawn(&pid, program_text.c_str(), fa, nullptr, argv.data(), envp.data());
  if (rc != 0) return fail(sys_error_text(rc));
  return pid;
}

}  // namespace

std::optional<std::string> pick_server_address(const GameManifest& manifest) {
  if (!manifest.server) return std::nullopt;
  std::string_view trimmed = trim_unicode_white_space(*manifest.server);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::vector<std::string> game_arguments(const std::optional<std::string>& server,
                                        const std::optional<std::string>& name,
                                        const std::optional<std::string>& language,
                                        const std::optional<std::string>& replay_url) {
  std::vector<std::string> args;
  auto pair = [&](const char* flag, const std::optional<std::string>& value) {
    if (!value) return;
    args.emplace_back(flag);
    args.push_back(*value);
  };
  pair("--server", server);
  pair("--name", name);
  pair("--lang", language);
  pair("--replay-url", replay_url);
  return args;
}

Result<LaunchedGame> launch_game(AppState& st, std::optional<std::string> replay_url) {
  // The checks run in this order, and the first one that fails supplies the player's text.
  if (st.installing.load()) return fail("Please wait for the installation to finish.");
  Settings settings = read_settings(st.data_dir);
  // A replay URL allows a start without a player name; --name is then left out.
  if (!settings.player_name && !replay_url)
    return fail("Please enter a player name before playing.");
  auto platform = supported_platform(st);
  if (!platform) return fail("Tarnwick is not available on this platform.");
  auto version = probe_installed_version(st.data_dir, *platform);
  if (!version) return fail("Tarnwick is not installed yet.");
  // A server is passed only when the cached manifest's version equals the installed one; otherwise
  // there is no --server.
  std::optional<std::string> server = st.manifest.with([&](const std::optional<GameManifest>& m) {
    return m && m->version == *version ? pick_server_address(*m) : std::nullopt;
  });

  const auto version_dir = join_version_dir(st.data_dir, *version);
  const auto program = version_dir / client_file_name(*platform);
  const auto game_log = st.data_dir / "game.log";
  const auto language = load_language_setting(st.data_dir);

  auto failed = [](const std::string& error) {
    log::error(log::kLib, "launch failed: {}", error);
    return fail(fmt::format("Could not start the game: {}", error));
  };
  if (!names_regular_file(program))
    return failed(fmt::format("{} is missing; reinstall the game", program.string()));

  UniqueFd out_fd;
  UniqueFd err_fd;
  // O_TRUNC makes each launch start a fresh log. When the log cannot be opened, the game still
  // starts, with its output discarded.
  if (auto opened = open_data_file(game_log, O_WRONLY | O_CREAT | O_TRUNC); !opened) {
    log::warn(log::kLaunch, "cannot write {}: {}", game_log.string(), opened.error().text);
  } else {
    out_fd = std::move(opened.value());
    // The second descriptor shares the open file and its offset, so output and errors interleave
    // in one log. F_DUPFD_CLOEXEC puts it at 3 or above with close-on-exec set.
    err_fd = UniqueFd(::fcntl(out_fd.get(), F_DUPFD_CLOEXEC, 3));
    if (!err_fd) return failed(sys_error_text(errno));
  }

  auto args = game_arguments(server, settings.player_name, language, replay_url);
  auto pid = spawn_client(program, version_dir, args, out_fd.get(), err_fd.get(),
                          st.window_only_environment);
  if (!pid) return failed(pid.error());

  log::info(log::kLib, "launched game {} (pid {}, server {}, player {}, language {}, replay {})",
            *version, *pid, optional_log(server), optional_log(settings.player_name),
            optional_log(language), optional_log(replay_url));
  // The pid_t is cast to the struct's unsigned 32-bit field.
  return LaunchedGame{*version, static_cast<std::uint32_t>(*pid)};
}

}  // namespace tw
