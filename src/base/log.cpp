#include "base/log.h"

#include <atomic>

namespace tw::log {
namespace {

// The facade's one logger, installed once at start-up and never replaced.
std::atomic<Logger*> installed{nullptr};
std::atomic<int> max_level{0};

}  // namespace

void install(std::unique_ptr<Logger> logger, Level level) {
  Logger* expected = nullptr;
  if (installed.compare_exchange_strong(expected, logger.get())) {
    logger.release();  // lives until the process ends
    max_level.store(static_cast<int>(level));
  }
}

bool level_enabled(Level level) {
  return static_cast<int>(level) <= max_level.load();
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!level_enabled(level)) return;
  if (Logger* logger = installed.load()) {
    if (logger->enabled(level, target)) logger->log(level, target, message);
  }
}

}  // namespace tw::log
