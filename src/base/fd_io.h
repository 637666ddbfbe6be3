#pragma once
#include <cstddef>

namespace tw {

// Writes all of data, repeating after partial writes and interruptions; false with errno set (EIO
// for a write that accepts no bytes).
bool write_all(int fd, const char* data, std::size_t size);

}  // namespace tw
