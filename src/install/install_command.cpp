#include "install/install_command.h"

#include "install/install_build.h"
#include "install/progress.h"
#include "manifest/status.h"

namespace tw {

void install_game_command(shell::CommandRequest request, AppState& st) {
  auto channel = request.channel_arg("onProgress");
  if (!channel) return;  // the shell has answered with its own error
  auto sink = make_progress_sink(
      [channel = *channel](ProgressEvent event) { send_progress(channel, event); });
  auto status = install_build(st, std::move(sink));
  if (status) {
    request.resolve(write_launcher_status(*status));
  } else {
    request.reject(status.take_error());
  }
}

}  // namespace tw
