#include "base/file_logger.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include "base/data_file.h"
#include "base/fd_io.h"
#include "base/text.h"
#include "base/time_text.h"

namespace tw {
namespace {

constexpr std::string_view kOwnPrefix = "tarnwick_launcher";

std::string_view level_name(log::Level level) {
  switch (level) {
    case log::Level::Error:
      return "ERROR";
    case log::Level::Warn:
      return "WARN";
    case log::Level::Info:
      return "INFO";
    case log::Level::Debug:
      return "DEBUG";
    case log::Level::Trace:
      return "TRACE";
  }
  return "INFO";
}

}  // namespace

FileLogger::FileLogger(UniqueFd file) : file_(std::move(file)) {}

bool FileLogger::is_enabled(log::Level level, std::string_view target) {
  if (target.starts_with(kOwnPrefix)) {
    return level == log::Level::Error || level == log::Level::Warn || level == log::Level::Info;
  }
  return level == log::Level::Error || level == log::Level::Warn;
}

std::string FileLogger::format_line(std::string_view time, log::Level level,
                                    std::string_view target, std::string_view message) {
  // Outside input reaches messages (server texts, the page's messages, links): a line break or
  // a control character in them must not start what looks like a record of its own.
  return fmt::format("{} {:<5} {}: {}\n", time, level_name(level), escape_for_one_line(target),
                     escape_for_one_line(message));
}

bool FileLogger::enabled(log::Level level, std::string_view target) const {
  return is_enabled(level, target);
}

void FileLogger::log(log::Level level, std::string_view target, std::string_view message) {
  if (!is_enabled(level, target)) return;
  const std::string line = format_line(format_now_rfc3339(), level, target, message);
  std::lock_guard lock(mutex_);
  if (file_) (void)write_all(file_.get(), line.data(), line.size());  // a lost line is not reported
}

void FileLogger::flush() {
  std::lock_guard lock(mutex_);
}

UniqueFd open_log_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto file = open_data_file(path, O_WRONLY | O_CREAT | O_APPEND);
  if (!file) return UniqueFd();
  // The size is read from the open file, so the file that is emptied is the one written to.
  struct stat info {};
  if (::fstat(file->get(), &info) == 0 && static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    if (::ftruncate(file->get(), 0) != 0) return UniqueFd();
  }
  return std::move(file.value());
}

}  // namespace tw
