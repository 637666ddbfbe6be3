#pragma once
// Install progress: the messages the page receives over its channel, and the throttle that
// spaces them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"

namespace tw {

enum class InstallPhase { Downloading = 0, Verifying = 1, Extracting = 2, Finalizing = 3 };
const char* phase_name(InstallPhase phase);

struct ProgressEvent {
  InstallPhase phase = InstallPhase::Downloading;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  double rate = 0.0;  // bytesPerSec
  bool operator==(const ProgressEvent&) const = default;
};

// Called from the async workers and from the blocking pool, never from both at once.
using ProgressSink = std::shared_ptr<const std::function<void(ProgressEvent)>>;
ProgressSink make_progress_sink(std::function<void(ProgressEvent)> fn);
// The self-test's sink: drops every message.
ProgressSink ignore_progress();
inline void emit(const ProgressSink& sink, ProgressEvent event) {
  if (sink && *sink) (*sink)(event);
}

// {"phase":…,"done":…,"total":…,"bytesPerSec":…}; the rate null when not finite.
Json progress_event_json(const ProgressEvent& event);
// The same as compact text; the rate in its shortest form, always with a fraction ("0.0").
std::string progress_event_text(const ProgressEvent& event);

inline constexpr std::chrono::milliseconds PROGRESS_INTERVAL{120};

struct ProgressThrottle {
  using Clock = std::chrono::steady_clock;
  Clock::time_point last_emit;
  std::uint64_t last_done = 0;
  double smoothed_rate = 0.0;
  InstallPhase phase = InstallPhase::Downloading;

  static ProgressThrottle begin(InstallPhase phase) { return {Clock::now(), 0, 0.0, phase}; }
};

// Lets a message through at most every PROGRESS_INTERVAL, and always the one that reaches total.
std::optional<ProgressEvent> throttle_progress(ProgressThrottle& throttle, std::uint64_t done,
                                               std::uint64_t total);
// The same with the clock reading given (for tests).
std::optional<ProgressEvent> throttle_progress_at(ProgressThrottle& throttle, std::uint64_t done,
                                                  std::uint64_t total,
                                                  ProgressThrottle::Clock::time_point now);

}  // namespace tw
