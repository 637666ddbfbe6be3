#pragma once
// The page's fourteen commands: the nine small ones run here on the main thread, the five long
// ones are spawned on the run time.
#include <string>

#include "base/result.h"
#include "shell/shell.h"

namespace tw {

// True when the name is one of the fourteen (the request is then answered or handed to a task);
// false leaves the answer to the window shell.
bool dispatch_command(shell::CommandRequest request);

// Opens the address with the desktop's default handler; the error is the opener's text.
Status open_in_browser(shell::AppHandle& app, const std::string& url);

// Keeps the first max_chars Unicode scalar values of a UTF-8 text.
std::string truncate_scalars(const std::string& text, std::size_t max_chars);

inline constexpr std::size_t MAX_LOG_MESSAGE_CHARS = 2000;
inline constexpr std::size_t MAX_PLAYER_NAME_CHARS = 18;

}  // namespace tw
