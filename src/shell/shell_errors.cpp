/*
 * Builds the one-line error texts the shell answers for a bad command call. Each text names the
 * command, and the argument where there is one, through quoted(). A mistyped argument's text also
 * names the expected kind in words, taken from kind_words.
 */
#include "shell/shell_errors.h"

#include <fmt/format.h>

#include "base/json.h"

namespace tw::shell {
namespace {

std::string_view kind_words(ArgumentKind kind) {
  switch (kind) {
    case ArgumentKind::Text:
      return "a string";
    case ArgumentKind::TextOrNull:
      return "a string or null";
    case ArgumentKind::Boolean:
      return "a boolean";
    case ArgumentKind::Channel:
      return "a channel";
  }
  // This is reached only for a value outside the four named kinds, because each named kind returns
  // inside the switch. It keeps the function returning text even for a value cast into the enum.
  return "a value";
}

}  // namespace

std::string missing_argument_error(std::string_view command, std::string_view key) {
  return fmt::format("command {}: missing argument {}", quoted(command), quoted(key));
}

std::string mistyped_argument_error(std::string_view command, std::string_view key,
                                    ArgumentKind expected) {
  // For example, a TextOrNull argument gives a text ending in "must be a string or null".
  return fmt::format("command {}: argument {} must be {}", quoted(command), quoted(key),
                     kind_words(expected));
}

std::string unknown_command_error(std::string_view command) {
  return fmt::format("command {} not found", quoted(command));
}

std::string refused_command_error(std::string_view command) {
  return fmt::format("command {} not allowed", quoted(command));
}

std::string unanswered_command_error(std::string_view command) {
  return fmt::format("command {} ended without an answer", quoted(command));
}

}  // namespace tw::shell
