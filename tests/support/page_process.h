#pragma once
// The page's own processes (WebKitWebProcess) of a window in a process of the test, and ending
// one from outside, as a crash would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tw::test {

struct ProcessEntry {
  pid_t parent = 0;
  std::string name;
  char state = '?';
};

// From /proc/PID/stat: "pid (name) state ppid ..."; the name may hold spaces and parentheses.
inline std::optional<ProcessEntry> read_process(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 > line.size())
    return std::nullopt;
  ProcessEntry entry;
  entry.name = line.substr(open + 1, close - open - 1);
  entry.state = line[close + 2];
  entry.parent = static_cast<pid_t>(std::atol(line.c_str() + close + 4));
  return entry;
}

// The live page processes among the descendants of ancestor (a sandbox may sit between). The
// kernel keeps 15 characters of the name WebKitWebProcess.
inline std::vector<pid_t> page_processes(pid_t ancestor) {
  std::map<pid_t, ProcessEntry> all;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (auto process = read_process(pid)) all.emplace(pid, *process);
  }
  std::vector<pid_t> found;
  for (const auto& [pid, process] : all) {
    if (process.state == 'Z' || !process.name.starts_with("WebKitWebProces")) continue;
    pid_t up = process.parent;
    for (int depth = 0; depth < 8 && up > 1 && up != ancestor; ++depth) {
      auto it = all.find(up);
      up = it == all.end() ? 0 : it->second.parent;
    }
    if (up == ancestor) found.push_back(pid);
  }
  return found;
}

inline bool process_gone(pid_t pid) {
  auto process = read_process(pid);
  return !process || process->state == 'Z';
}

// Ends the one page process of ancestor's window with SIGKILL and waits until it is gone.
inline ::testing::AssertionResult end_page_process(pid_t ancestor) {
  const auto pids = page_processes(ancestor);
  if (pids.size() != 1)
    return ::testing::AssertionFailure() << pids.size() << " page processes, not one";
  if (::kill(pids[0], SIGKILL) != 0) return ::testing::AssertionFailure() << "kill failed";
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !process_gone(pids[0]);) {
    if (std::chrono::steady_clock::now() > deadline)
      return ::testing::AssertionFailure() << "the page process outlived SIGKILL";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tw::test
