// Runs a program as on a file system that refuses some calls: in its process (and every process it
// starts) a seccomp filter answers the calls chosen with the errno given (by its name); every other
// call runs as usual.
//   tw_refusing_fs [--exchange ERRNO] [--flock ERRNO] PROGRAM [ARGUMENT...]
// --exchange: renameat2 with RENAME_EXCHANGE (EINVAL: a file system without it; EXDEV: an overlay
//   mount); renameat2 without that flag runs as usual.
// --flock: every flock (ENOLCK: a network file system that refuses locks).
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string_view>
#include <vector>

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this processor"
#endif
// The filter reads the low half of the flags argument, which comes first in memory here.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

// The errno of this name ("EXDEV"), or 0.
int errno_named(std::string_view name) {
  for (int e = 1; e < 4096; ++e) {
    const char* known = ::strerrorname_np(e);
    if (known && name == known) return e;
  }
  return 0;
}

sock_filter load(std::size_t offset) {
  return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<unsigned>(offset));
}
sock_filter answer(int error_number) {
  return BPF_STMT(BPF_RET | BPF_K,
                  SECCOMP_RET_ERRNO | (static_cast<unsigned>(error_number) & SECCOMP_RET_DATA));
}

int install_filter(int exchange_error, int flock_error) {
  std::vector<sock_filter> program = {
      load(offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  // Each block leaves the calls it does not refuse to the next one.
  if (exchange_error != 0) {
    program.insert(program.end(), {
                                      load(offsetof(seccomp_data, nr)),
                                      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 3),
                                      load(offsetof(seccomp_data, args[4])),  // the flags
                                      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_EXCHANGE, 0, 1),
                                      answer(exchange_error),
                                  });
  }
  if (flock_error != 0) {
    program.insert(program.end(), {
                                      load(offsetof(seccomp_data, nr)),
                                      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_flock, 0, 1),
                                      answer(flock_error),
                                  });
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  // Without new privileges an unprivileged process may install a filter; it stays across exec.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) return errno;
  return 0;
}

int usage(const char* self) {
  std::fprintf(stderr, "usage: %s [--exchange ERRNO] [--flock ERRNO] PROGRAM [ARGUMENT...]\n",
               self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int exchange_error = 0;
  int flock_error = 0;
  int i = 1;
  for (; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    int* chosen = option == "--exchange" ? &exchange_error
                  : option == "--flock"  ? &flock_error
                                         : nullptr;
    if (!chosen) break;
    *chosen = errno_named(argv[i + 1]);
    if (*chosen == 0) {
      std::fprintf(stderr, "%s: no errno is named %s\n", argv[0], argv[i + 1]);
      return 2;
    }
  }
  if (i >= argc || argv[i][0] == '-' || (exchange_error == 0 && flock_error == 0)) {
    return usage(argv[0]);
  }
  if (int e = install_filter(exchange_error, flock_error)) {
    std::fprintf(stderr, "%s: cannot install the filter: %s\n", argv[0], ::strerror(e));
    return 1;
  }
  ::execvp(argv[i], argv + i);
  std::fprintf(stderr, "%s: cannot start %s: %s\n", argv[0], argv[i], ::strerror(errno));
  return 127;
}
