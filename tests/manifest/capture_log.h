#pragma once
// Records of the logging facade, kept in memory for the tests of one process. The facade takes
// one logger per process, so every test shares this one and clears it first.
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace tw::test {

struct LogRecord {
  log::Level level;
  std::string target;
  std::string message;
};

class CaptureLog {
 public:
  static CaptureLog& get() {
    static CaptureLog* instance = [] {
      auto logger = std::make_unique<Sink>();
      auto* raw = logger.get();
      log::install(std::move(logger), log::Level::Info);
      return new CaptureLog(raw);
    }();
    return *instance;
  }
  void clear() {
    std::lock_guard lock(sink_->mutex);
    sink_->records.clear();
  }
  std::vector<LogRecord> records() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->records;
  }
  // The messages of this level and target, in order.
  std::vector<std::string> messages(log::Level level, std::string_view target) const {
    std::vector<std::string> out;
    for (const auto& r : records())
      if (r.level == level && r.target == target) out.push_back(r.message);
    return out;
  }
  std::vector<std::string> all_messages() const {
    std::vector<std::string> out;
    for (const auto& r : records()) out.push_back(r.message);
    return out;
  }

 private:
  struct Sink : log::Logger {
    mutable std::mutex mutex;
    std::vector<LogRecord> records;
    bool enabled(log::Level, std::string_view) const override { return true; }
    void log(log::Level level, std::string_view target, std::string_view message) override {
      std::lock_guard lock(mutex);
      records.push_back({level, std::string(target), std::string(message)});
    }
    void flush() override {}
  };
  explicit CaptureLog(Sink* sink) : sink_(sink) {}
  Sink* sink_;
};

}  // namespace tw::test
