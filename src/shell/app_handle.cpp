/*
 * Builds the text for a state type that is not managed, naming the type demangled when the C++
 * runtime can demangle it.
 */
#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "shell/shell.h"

namespace tw::shell {

std::string AppHandle::missing_state_text(const char* type_name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(type_name, nullptr, nullptr, &status), &std::free);
  return std::string("state not managed: ") + (status == 0 ? readable.get() : type_name);
}

}  // namespace tw::shell
