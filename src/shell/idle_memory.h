#pragma once
// Gives back memory that a process holds only because start-up touched it: the allocator's free
// pages, and the pages of program and library files that were read in while the page started but
// are not needed while it sits idle. Used by the window process and, through the web extension,
// by the page's own process. Any thread; no GLib, no GTK.
#include <cstddef>
#include <string_view>

namespace tw::shell {

// What one line of /proc/self/smaps says about a mapping, as far as releasing goes.
struct MappingFacts {
  bool writable = false;
  bool shared = false;
  bool regular_file = false;  // a path on disk, not a device, anonymous or special mapping
  bool locked_or_io = false;  // VmFlags: lo (locked), io, pf (device memory)
  std::size_t resident = 0;   // Rss in bytes
  std::size_t anonymous = 0;  // Anonymous in bytes: pages copied on write
};

// Only pages that the kernel could drop and read back from their file unchanged: a private,
// read-only mapping of a regular file that holds no page of its own.
bool can_release(const MappingFacts& mapping);

// Releases as above, every mapping of the calling process; answers the resident bytes released.
std::size_t release_idle_memory();

}  // namespace tw::shell
