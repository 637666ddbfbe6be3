#pragma once
// The script the shell injects at document start of its own pages. It gives the page
// window.__TW__ (invoke, listen, unlisten, emit, emitTo, Channel) and receives what the native
// side sends through window.__TW_DELIVER__.
#include <string>
#include <string_view>

namespace tw::shell {

inline constexpr std::string_view kIpcHandlerName = "tarnwick_ipc";

std::string bridge_script(std::string_view token);

}  // namespace tw::shell
