#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "shell/shell.h"

namespace tw::shell {

void AppHandle::state_missing(const char* type_name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(type_name, nullptr, nullptr, &status), &std::free);
  std::fprintf(stderr, "state not managed: %s\n", status == 0 ? readable.get() : type_name);
  std::abort();
}

}  // namespace tw::shell
