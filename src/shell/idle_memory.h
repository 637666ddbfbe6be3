#pragma once
// Gives back memory that a process holds only because start-up touched it: the allocator's free
// pages, and the pages of program and library files that were read in while the page started but
// are not needed while it sits idle. Used by the window process and, through the web extension,
// by the page's own process. Any thread; no GLib, no GTK.
#include <cstddef>

namespace tw::shell {

// Releases, in every mapping of the calling process, only pages that the kernel could drop and
// read back from their file unchanged: those of a private, read-only mapping of a regular file
// that holds no page of its own. Answers the resident bytes released.
std::size_t release_idle_memory();

}  // namespace tw::shell
