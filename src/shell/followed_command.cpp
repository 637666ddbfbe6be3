#include "shell/followed_command.h"

#include <utility>

namespace tw::shell {

FollowedCommand::FollowedCommand(CommandRequest request, Channel channel)
    : channel_(std::move(channel)) {
  requests_.push_back(std::move(request));
}

void FollowedCommand::send(const Json& message, std::vector<Json> catch_up) {
  // Under the lock, so a follower's catch-up always comes before the messages that follow it.
  std::lock_guard lock(mutex_);
  catch_up_ = std::move(catch_up);
  channel_.send(message);
}

void FollowedCommand::follow(CommandRequest request, Channel channel) {
  std::optional<CommandRequest> replaced;  // released once the lock is given up
  std::unique_lock lock(mutex_);
  if (outcome_) {
    const Result<Json> outcome = *outcome_;
    lock.unlock();
    return answer(request, outcome);
  }
  channel_ = std::move(channel);
  for (const Json& message : catch_up_) channel_.send(message);
  // The first request and the newest follower: a follower's document has replaced every earlier
  // one, so however often a page asks, what is kept stays two requests.
  if (requests_.size() > 1) {
    replaced.emplace(std::move(requests_.back()));
    requests_.pop_back();
  }
  requests_.push_back(std::move(request));
}

void FollowedCommand::finish(Result<Json> outcome) {
  std::vector<CommandRequest> requests;
  {
    std::lock_guard lock(mutex_);
    if (outcome_) return;
    outcome_ = outcome;
    requests.swap(requests_);
  }
  for (CommandRequest& request : requests) answer(request, outcome);
}

bool FollowedCommand::finished() const {
  std::lock_guard lock(mutex_);
  return outcome_.has_value();
}

void FollowedCommand::answer(CommandRequest& request, const Result<Json>& outcome) {
  if (outcome) {
    request.resolve(*outcome);
  } else {
    request.reject(outcome.error());
  }
}

}  // namespace tw::shell
