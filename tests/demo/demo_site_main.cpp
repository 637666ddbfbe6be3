// Runs the demo's servers on 127.0.0.1 until it is told to stop.
//   tw_demo_site --work DIR [--update] [--piece-pause-ms N]
// Prints "name=value" lines (manifest_base, api_base, sign_in_page and, with --update,
// first_release_base: a base that publishes only the first version), then "ready"; after it, one
// line for the player each time the account server hands out the sign-in page's address. Ends on
// SIGTERM, SIGINT or SIGHUP, and when its standard input is a pipe, also when that pipe closes,
// so the servers end with whoever holds it, however that ends.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "demo/demo_site.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: tw_demo_site --work DIR [--update] [--piece-pause-ms N]\n");
  return 2;
}

// One line for the terminal; the address is the site's own, on 127.0.0.1 in printable ASCII.
void tell_sign_in_address(const std::string& address) {
  const bool plain =
      address.rfind("http://127.0.0.1:", 0) == 0 &&
      std::all_of(address.begin(), address.end(), [](char c) { return c > ' ' && c < 0x7f; });
  if (!plain) return;
  std::printf("Sign-in page: open this address in a browser to continue: %s\n", address.c_str());
  std::fflush(stdout);
}

bool stdin_is_pipe() {
  struct stat info {};
  return ::fstat(STDIN_FILENO, &info) == 0 && S_ISFIFO(info.st_mode);
}

// Blocks until a stop signal arrives or a watched standard input ends.
void wait_for_stop(int signal_fd) {
  const bool watch_stdin = stdin_is_pipe();
  while (true) {
    pollfd fds[2] = {{signal_fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (::poll(fds, watch_stdin ? 2 : 1, -1) < 0) continue;
    if (fds[0].revents) return;
    if (watch_stdin && fds[1].revents) {
      char buffer[256];
      if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> work;
  bool update = false;
  long pause_ms = 150;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--work" && i + 1 < argc) {
      work = argv[++i];
    } else if (arg == "--update") {
      update = true;
    } else if (arg == "--piece-pause-ms" && i + 1 < argc) {
      char* end = nullptr;
      pause_ms = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || pause_ms < 0 || pause_ms > 10'000) return usage();
    } else {
      return usage();
    }
  }
  if (!work) return usage();

  // Blocked before any thread starts, so every thread leaves them to the signal descriptor.
  sigset_t stops;
  sigemptyset(&stops);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, s);
  sigaddset(&stops, SIGPIPE);
  if (::sigprocmask(SIG_BLOCK, &stops, nullptr) != 0) return 1;
  sigdelset(&stops, SIGPIPE);
  const int signal_fd = ::signalfd(-1, &stops, SFD_CLOEXEC);
  if (signal_fd < 0) return 1;

  tw::demo::DemoOptions options;
  options.work_dir = *work;
  options.client_script = TW_DEMO_CLIENT_SCRIPT;
  options.secret_key = TW_DEMO_SECRET_KEY;
  options.versions.push_back({"1.4.0", 12 * 1024 * 1024});
  if (update) options.versions.push_back({"1.5.0", 10 * 1024 * 1024});
  options.piece_pause = std::chrono::milliseconds(pause_ms);
  options.on_sign_in_handed_out = tell_sign_in_address;
  try {
    tw::demo::DemoSite site(options);
    std::printf("manifest_base=%s\n", site.manifest_base().c_str());
    std::printf("api_base=%s\n", site.api_base().c_str());
    std::printf("sign_in_page=%s\n", site.sign_in_page().c_str());
    if (update)
      std::printf("first_release_base=%s\n",
                  site.release_base(options.versions.front().version).c_str());
    std::printf("ready\n");
    std::fflush(stdout);
    wait_for_stop(signal_fd);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tw_demo_site: %s\n", error.what());
    return 1;
  }
  return 0;
}
