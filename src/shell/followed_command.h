#pragma once
// A long command with an ordered channel (an install, an update) that a page loaded again while
// it runs can follow to its end. The page's web process may end and the window load the page
// anew; the command goes on, so the new document asks to follow it instead of starting it again.
// Messages go to the newest follower's channel, which first gets what it needs to catch up, and
// every request, the first one's and each follower's, gets the command's answer.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "shell/shell.h"

namespace tw::shell {

class FollowedCommand {
 public:
  FollowedCommand(CommandRequest request, Channel channel);
  FollowedCommand(const FollowedCommand&) = delete;
  FollowedCommand& operator=(const FollowedCommand&) = delete;

  // Sends message to the current channel. catch_up is what a follower joining after it needs to
  // show the same as a page that saw every message so far; it replaces the earlier catch-up.
  void send(const Json& message, std::vector<Json> catch_up);
  // From now on the channel gets the messages, after the catch-up; the request gets the answer,
  // in place of an earlier follower's (which the shell then answers with its own error). A
  // command that has ended answers the request at once.
  void follow(CommandRequest request, Channel channel);
  // Answers every request with the command's outcome.
  void finish(Result<Json> outcome);
  bool finished() const;

 private:
  static void answer(CommandRequest& request, const Result<Json>& outcome);

  mutable std::mutex mutex_;
  Channel channel_;
  std::vector<Json> catch_up_;
  std::vector<CommandRequest> requests_;
  std::optional<Result<Json>> outcome_;
};

}  // namespace tw::shell
