#include "install/install_command.h"

#include <memory>
#include <utility>

#include "install/install_build.h"
#include "install/progress.h"
#include "manifest/status.h"
#include "shell/followed_command.h"

namespace tw {
namespace {

using shell::FollowedCommand;

// {"follow": true}: the page asks to follow the install that runs, not to start one.
bool asks_to_follow(const shell::CommandRequest& request) {
  const Json& args = request.args();
  if (!args.is_object()) return false;
  auto it = args.find("follow");
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// A page loaded again while its install runs gets that install's progress and answer; null at
// once when none runs.
void follow_running_install(shell::CommandRequest request, const shell::Channel& channel,
                            AppState& st) {
  auto running = st.running_install.get();
  if (!running) return request.resolve(nullptr);
  running->follow(std::move(request), channel);
}

}  // namespace

void install_game_command(shell::CommandRequest request, AppState& st) {
  auto channel = request.channel_arg("onProgress");
  if (!channel) return;  // the shell has answered with its own error
  if (asks_to_follow(request)) return follow_running_install(std::move(request), *channel, st);

  // Among the page's calls the slot decides, so the install that runs is the one followed;
  // install_build's own flag still keeps the self-test and any other caller to one install.
  auto running = std::make_shared<FollowedCommand>(request, *channel);
  const bool runs_already = st.running_install.with([&](auto& slot) {
    if (slot && !slot->finished()) return true;
    slot = running;
    return false;
  });
  if (runs_already) return request.reject(std::string(kInstallAlreadyRunning));

  auto sink = make_progress_sink([running](ProgressEvent event) {
    try {
      Json message = progress_event_json(event);
      running->send(message, {message});  // a follower catches up with the latest message
    } catch (...) {
      // A page that went away or a message that cannot be encoded is no install failure.
    }
  });
  auto status = install_build(st, std::move(sink));
  if (status) {
    running->finish(write_launcher_status(*status));
  } else {
    running->finish(fail(status.take_error()));
  }
  st.running_install.with([&](auto& slot) {
    if (slot == running) slot.reset();
  });
}

}  // namespace tw
