#pragma once
// Every test of this folder runs with HOME and the XDG folders in a temporary folder of its
// own, set before GLib first reads them, and with the log records kept for inspection. The
// folder is removed when the test program ends, whether its tests passed or not.
#include <mutex>
#include <string>
#include <vector>

namespace tw::shell::testing {

struct LogRecord {
  std::string level;
  std::string target;
  std::string message;
};

class PrivateSession {
 public:
  // Made once and never destroyed: the process's logger, which is never replaced, keeps records
  // here until the very end.
  static PrivateSession& get();
  const std::string& root() const { return root_; }
  std::string data_home() const { return root_ + "/data"; }
  std::string config_home() const { return root_ + "/config"; }
  std::vector<LogRecord> records() const;
  void clear_records();
  void add(LogRecord record);

 private:
  PrivateSession();
  std::string root_;
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

}  // namespace tw::shell::testing
