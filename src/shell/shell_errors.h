#pragma once
// The shell's own error texts, answered to the page before any launcher code runs.
#include <string>
#include <string_view>

namespace tw::shell {

// What an argument had to be, as named in the error of a mistyped argument.
enum class ArgumentKind { Text, TextOrNull, Boolean, Channel };

std::string missing_argument_error(std::string_view command, std::string_view key);
std::string mistyped_argument_error(std::string_view command, std::string_view key,
                                    ArgumentKind expected);
std::string unknown_command_error(std::string_view command);
std::string refused_command_error(std::string_view command);
std::string unanswered_command_error(std::string_view command);

}  // namespace tw::shell
