/*
 * Starts child processes for the tests in two ways. run_tool runs a short tool with stdin from
 * /dev/null and stdout captured through a pipe, waits for it within a time limit and kills it when
 * the time is up. RunningProgram starts a long-running program with only the given environment and
 * its output in a file. It reaps the program lazily through running(), and on destruction asks it
 * to end with SIGTERM before forcing SIGKILL.
 */
#include "e2e/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

// The test's own environment, passed on unchanged to every tool that run_tool starts.
extern char** environ;

namespace tw::e2e {
namespace {

// Exec-style calls need a null-terminated array of char*; the pointers borrow the strings'
// buffers, so texts must outlive every use of the result.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

int exit_code_of(int status) {
  // A child ended by a signal counts as -1, the same as a timeout.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ToolRun run_tool(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  ToolRun run;
  int pipe_fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child, except the write end duplicated onto its
  // stdout.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  auto args = pointers(argv);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // When spawning fails, run keeps its default code and empty output.
  if (rc == 0) {
    // A tool that waits for something that never comes (import asks for a mouse click when its
    // window has gone) is ended when the time is up.
    const auto end = std::chrono::steady_clock::now() + limit;
    bool timed_out = false;
    char buffer[4096];
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      pollfd ready{pipe_fds[0], POLLIN, 0};
      // Polling with the time left, rather than blocking in read, lets a silent tool be ended on
      // time.
      const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) {
        timed_out = polled == 0;
        break;
      }
      const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // End-of-file means the tool closed its stdout; a read error also ends the loop.
      if (n <= 0) break;
      run.out.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    // The tool may close stdout before it exits, so it is waited for without blocking until the
    // same deadline.
    while (!timed_out && ::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= end) {
        timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Killing and then reaping the tool leaves no zombie behind.
    if (timed_out) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    run.code = timed_out ? -1 : exit_code_of(status);
  }
  ::close(pipe_fds[0]);
  return run;
}

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& env,
                               const std::string& output_file) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // stderr becomes a copy of stdout, so both streams go into the one file, which is emptied first.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  auto args_p = pointers(argv);
  auto env_p = pointers(env);
  // posix_spawn does not search PATH, so program must be a path; the child sees only env, not this
  // process's environment.
  if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, args_p.data(), env_p.data()) != 0)
    pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

bool RunningProgram::running() {
  // status_ is set once the child has been reaped. A pid can be waited for only once, so later
  // calls answer from status_.
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  return !status_;
}

std::optional<int> RunningProgram::wait_exit(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (running()) {
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // There is also no code for a child that never started or was ended by a signal.
  if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
  return WEXITSTATUS(*status_);
}

RunningProgram::~RunningProgram() {
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  // The second running() check skips SIGKILL for a child that did end, but by a signal, which
  // wait_exit also reports as no code.
  if (!wait_exit(std::chrono::seconds(5)) && running()) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

}  // namespace tw::e2e
