#pragma once
// The operating system's own text for an error number ("Permission denied").
#include <string>
#include <system_error>

namespace tw {

inline std::string sys_error_text(int error_number) {
  return std::system_category().message(error_number);
}

}  // namespace tw
