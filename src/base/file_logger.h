#pragma once
// The logging facade's only logger: appends one line per record to launcher.log.
// Line: time (RFC 3339 UTC), space, level padded to 5, space, target, ": ", message, line feed;
// line breaks, control and bidirectional formatting characters in target and message escaped.
// The launcher's own targets (beginning "tarnwick_launcher") from Info up; every other target at
// Warn and Error only.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/unique_fd.h"

namespace tw {

class FileLogger : public log::Logger {
 public:
  explicit FileLogger(UniqueFd file);  // an empty fd: records are judged, formatted, dropped

  static bool is_enabled(log::Level level, std::string_view target);
  static std::string format_line(std::string_view time, log::Level level, std::string_view target,
                                 std::string_view message);

  bool enabled(log::Level level, std::string_view target) const override;
  void log(log::Level level, std::string_view target, std::string_view message) override;
  void flush() override;

 private:
  std::mutex mutex_;
  UniqueFd file_;
};

// Opens the log for appending, emptied first when its size is above max_bytes; created 0666
// before the umask. An empty fd when it cannot be opened or is not a regular file (a link, a
// FIFO, a device): the launcher then runs without a log.
UniqueFd open_log_file(const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace tw
