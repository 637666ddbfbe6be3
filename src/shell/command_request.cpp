/*
 * Implements a request's typed argument readers and its single answer: each reader returns the
 * value, or rejects the request with an argument error and returns nothing.
 */
#include <utility>

#include "shell/shell.h"
#include "shell/shell_errors.h"

namespace tw::shell {

CommandRequest::CommandRequest(std::string name, Json args, std::shared_ptr<Responder> responder,
                               std::shared_ptr<AppHandle> app)
    : name_(std::move(name)),
      args_(std::move(args)),
      responder_(std::move(responder)),
      app_(std::move(app)),
      answered_(std::make_shared<std::atomic<bool>>(false)) {}

namespace {

// Arguments that are not a JSON object, such as null or an array, make every key count as missing.
const Json* find_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> CommandRequest::string_arg(std::string_view key) {
  const Json* value = find_arg(args_, key);
  if (!value) {
    reject(missing_argument_error(name_, key));
    return std::nullopt;
  }
  if (!value->is_string()) {
    reject(mistyped_argument_error(name_, key, ArgumentKind::Text));
    return std::nullopt;
  }
  return value->get<std::string>();
}

std::optional<bool> CommandRequest::bool_arg(std::string_view key) {
  const Json* value = find_arg(args_, key);
  if (!value) {
    reject(missing_argument_error(name_, key));
    return std::nullopt;
  }
  if (!value->is_boolean()) {
    reject(mistyped_argument_error(name_, key, ArgumentKind::Boolean));
    return std::nullopt;
  }
  return value->get<bool>();
}

// The outer optional is empty only after a rejection; an absent key or null gives an empty inner
// value. With key k: {"k":null} gives empty, {"k":"x"} gives "x", {"k":5} rejects.
std::optional<std::optional<std::string>> CommandRequest::optional_string_arg(
    std::string_view key) {
  const Json* value = find_arg(args_, key);
  if (!value || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) {
    reject(mistyped_argument_error(name_, key, ArgumentKind::TextOrNull));
    return std::nullopt;
  }
  return std::optional<std::string>{value->get<std::string>()};
}

std::optional<Channel> CommandRequest::channel_arg(std::string_view key) {
  const Json* value = find_arg(args_, key);
  if (!value) {
    reject(missing_argument_error(name_, key));
    return std::nullopt;
  }
  // The responder decides whether the value names a channel; a value it refuses rejects the
  // request.
  std::optional<Channel> channel = responder_->channel(*value);
  if (!channel) reject(mistyped_argument_error(name_, key, ArgumentKind::Channel));
  return channel;
}

void CommandRequest::resolve(Json value) {
  // exchange(true) returns the earlier flag, so only the first resolve or reject reaches the
  // responder; later ones, including a reader's rejection after an answer, are dropped.
  if (answered_->exchange(true)) return;
  responder_->resolve(std::move(value));
}

void CommandRequest::reject(std::string error) {
  if (answered_->exchange(true)) return;
  responder_->reject(std::move(error));
}

}  // namespace tw::shell
