#pragma once
// Programs the end-to-end test starts: tools run to their end with their output, and the
// launcher, which runs beside the test and is ended when its handle goes away.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tw::e2e {

struct ToolRun {
  int code = -1;  // exit code, or -1 when it could not start or did not exit normally
  std::string out;
};

// Runs argv[0] (looked up on PATH) with these arguments, no shell, and waits for it, at most
// for the limit (then it is killed and the run has code -1).
ToolRun run_tool(const std::vector<std::string>& argv,
                 std::chrono::milliseconds limit = std::chrono::seconds(60));

// A program started with exactly the given environment ("NAME=value" entries).
class RunningProgram {
 public:
  RunningProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, const std::string& output_file);
  ~RunningProgram();  // ends the program when it still runs
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Its exit code once it has exited normally within the time; none otherwise.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  bool running();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace tw::e2e
