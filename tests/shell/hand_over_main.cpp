// A later start of the launcher, reduced to its hand-over: claims the identity given first and
// hands the remaining arguments (program path first) to the running instance.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shell/single_instance.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::vector<std::string> args(argv + 2, argv + argc);
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return 2;
  tw::shell::SingleInstance::Role role = tw::shell::SingleInstance::Role::Primary;
  auto claimed = tw::shell::SingleInstance::claim(argv[1], args, cwd, role);
  if (!claimed) {
    std::fprintf(stderr, "claim: %s\n", claimed.error().c_str());
    return 4;
  }
  return role == tw::shell::SingleInstance::Role::HandedOver ? 0 : 3;
}
