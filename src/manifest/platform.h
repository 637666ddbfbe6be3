#pragma once
// The platform identifier comes from the environment and ends up in file names (the download's
// part file), so one that could name another folder counts as an unsupported platform.
#include <optional>
#include <string>
#include <string_view>

#include "state/app_state.h"

namespace tw {

// False for the empty text, ".", "..", and any text holding "/", "\" or a control character.
bool is_safe_platform_identifier(std::string_view platform);

// The platform of the state when it is set and safe; none means an unsupported platform.
std::optional<std::string> supported_platform(const AppState& st);

}  // namespace tw
