#pragma once
// The messages between the window process and the launcher's web extension, which runs in the
// page's process. Only the window process can send them; the page has no way to.

namespace tw::shell {

// Asks the page's process to give back its idle memory; the reply carries the bytes released
// (a uint64).
inline constexpr const char* kReleaseIdleMemoryMessage = "tarnwick.release-idle-memory";

}  // namespace tw::shell
