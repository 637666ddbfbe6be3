#pragma once
// Where the page lives: the shell answers the page files on its own URI scheme, and the
// configuration's content security policy names these origins.
#include <string_view>

namespace tw::shell {

inline constexpr std::string_view kPageScheme = "twpage";
inline constexpr std::string_view kPageHost = "localhost";
// The origin the page is served from: the policy's 'self'.
inline constexpr std::string_view kPageOrigin = "twpage://localhost";
// The IPC origin over plain HTTP as the release policy's connect-src names it. The bridge talks
// to the native side through a script message handler, so nothing is ever fetched from it.
inline constexpr std::string_view kIpcOrigin = "http://ipc.localhost";

}  // namespace tw::shell
