// A stand-in game client: records its arguments, working folder, open descriptors and
// environment into the file that TW_FIXTURE_RECORD names, then writes one line to each output
// stream.
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  const char* record = std::getenv("TW_FIXTURE_RECORD");
  if (!record) return 2;
  std::string text;
  char cwd[PATH_MAX];
  text += std::string("cwd:") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  for (int i = 1; i < argc; ++i) text += std::string("arg:") + argv[i] + "\n";
  char target[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/fd/0", target, sizeof target - 1);
  text += std::string("stdin:") + (n > 0 ? std::string(target, n) : "?") + "\n";
  if (DIR* dir = opendir("/proc/self/fd")) {
    int own = dirfd(dir);
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      if (std::atoi(e->d_name) != own) text += std::string("fd:") + e->d_name + "\n";
    }
    closedir(dir);
  }
  for (char** entry = environ; *entry; ++entry) text += std::string("env:") + *entry + "\n";
  std::string temporary = std::string(record) + ".tmp";
  FILE* out = std::fopen(temporary.c_str(), "w");
  if (!out) return 3;
  std::fputs(text.c_str(), out);
  std::fclose(out);
  std::printf("client output\n");
  std::fflush(stdout);
  std::fprintf(stderr, "client errors\n");
  std::rename(temporary.c_str(), record);
  return 0;
}
