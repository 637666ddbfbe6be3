/*
 * Runs the headless self-test from start to finish. It reads the launcher status once and prints a
 * summary line, then installs the published build with a sink that drops all progress. It then
 * checks that the installed version equals the version the status offered and that the platform's
 * client is a regular file. Every line is flushed as soon as it is written, so the two streams
 * keep their written order. Each failure prints one line to the error stream and returns 1; only a
 * full match returns 0.
 */
#include "install/self_test.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <optional>

#include "install/game_build_key.h"
#include "install/install_build.h"
#include "install/install_error.h"
#include "manifest/install_state.h"
#include "manifest/status.h"

namespace tw {
namespace {

// Renders an optional the way the log expects: a value 1.2 becomes Some("1.2") and no value
// becomes None. The value is not escaped.
std::string optional_text(const std::optional<std::string>& value) {
  return value ? fmt::format("Some(\"{}\")", *value) : std::string("None");
}

void print_line(std::FILE* stream, const std::string& line) {
  std::fputs(line.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

int run_self_test_with(AppState& st, const std::string& public_key, std::FILE* out,
                       std::FILE* err) {
  LauncherStatus before = check_game_status(st);
  print_line(out,
             fmt::format("self-test: launcher {}, platform {}, manifest {}, available {}, "
                         "installed {}, action {}",
                         LAUNCHER_VERSION, optional_text(st.platform), st.manifest_url,
                         optional_text(before.available_version),
                         optional_text(before.installed_version), action_log_name(before.action)));
  // These two actions mean the status offers nothing to install; every other action goes on to the
  // install.
  if (before.action == StatusAction::Retry || before.action == StatusAction::Unavailable) {
    print_line(err, "self-test: nothing to install: " + before.message);
    return 1;
  }
  auto after = install_build_with_key(st, ignore_progress(), public_key);
  if (!after) {
    print_line(err, "self-test: install failed: " + after.error());
    return 1;
  }
  if (!after->installed_version) {
    print_line(err, "self-test: no installed version after the install");
    return 1;
  }
  const std::string& installed = *after->installed_version;
  // With no platform, an empty name is passed to client_file_name, and the stat below decides
  // whether that path names a regular file.
  const std::filesystem::path client =
      join_version_dir(st.data_dir, installed) / client_file_name(st.platform.value_or(""));
  struct stat info {};
  bool regular = ::stat(client.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  // All three must hold: the status named an available version, the install recorded that same
  // version, and the client exists as a regular file. A folder or a missing file fails.
  if (before.available_version && *before.available_version == installed && regular) {
    print_line(out, fmt::format("self-test: ok, game {} installed, client {}", installed,
                                path_text(client)));
    return 0;
  }
  print_line(err, fmt::format("self-test: expected {} with {}",
                              optional_text(before.available_version), path_text(client)));
  return 1;
}

int run_self_test(AppState& st) {
  return run_self_test_with(st, std::string(game_build_public_key()), stdout, stderr);
}

}  // namespace tw
