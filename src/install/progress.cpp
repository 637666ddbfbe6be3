/*
 * Names install phases and turns progress events into JSON or a compact JSON text.
 * throttle_progress_at decides which byte counts become events: at most one per PROGRESS_INTERVAL,
 * except that reaching the total always emits. The rate is smoothed across emits in the
 * ProgressThrottle the caller keeps.
 */
#include "install/progress.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace tw {

const char* phase_name(InstallPhase phase) {
  switch (phase) {
    case InstallPhase::Downloading:
      return "downloading";
    case InstallPhase::Verifying:
      return "verifying";
    case InstallPhase::Extracting:
      return "extracting";
    case InstallPhase::Finalizing:
      return "finalizing";
  }
  return "downloading";
}

ProgressSink make_progress_sink(std::function<void(ProgressEvent)> fn) {
  return std::make_shared<const std::function<void(ProgressEvent)>>(std::move(fn));
}

ProgressSink ignore_progress() {
  return make_progress_sink([](ProgressEvent) {});
}

Json progress_event_json(const ProgressEvent& event) {
  Json j = Json::object();
  j["phase"] = phase_name(event.phase);
  j["done"] = event.done;
  j["total"] = event.total;
  // JSON has no NaN or infinity, so a non-finite rate is sent as null.
  if (std::isfinite(event.rate)) {
    j["bytesPerSec"] = event.rate;
  } else {
    j["bytesPerSec"] = nullptr;
  }
  return j;
}

std::string progress_event_text(const ProgressEvent& event) {
  std::string out;
  out.reserve(128);
  std::string rate = "null";
  if (std::isfinite(event.rate)) {
    // Fixed notation of a large double can run past 300 digits, hence the buffer size. A whole
    // number such as 1500 prints as "1500" and gets ".0" so the text stays a floating-point
    // number.
    char buffer[400];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, event.rate, std::chars_format::fixed);
    rate.assign(buffer, ec == std::errc() ? end : buffer);
    if (rate.find('.') == std::string::npos) rate += ".0";
  }
  fmt::format_to(std::back_inserter(out),
                 R"({{"phase":"{}","done":{},"total":{},"bytesPerSec":{}}})",
                 phase_name(event.phase), event.done, event.total, rate);
  return out;
}

std::optional<ProgressEvent> throttle_progress_at(ProgressThrottle& throttle, std::uint64_t done,
                                                  std::uint64_t total,
                                                  ProgressThrottle::Clock::time_point now) {
  // A clock reading earlier than the last emit counts as no time passed rather than a negative
  // span.
  auto elapsed = now > throttle.last_emit ? now - throttle.last_emit
                                          : ProgressThrottle::Clock::duration::zero();
  if (done < total && elapsed < PROGRESS_INTERVAL) return std::nullopt;
  double seconds = std::chrono::duration<double>(elapsed).count();
  // The 1 ms floor keeps the rate finite when two emits share a time point.
  if (seconds < 0.001) seconds = 0.001;
  std::uint64_t delta = done >= throttle.last_done ? done - throttle.last_done : 0;
  double rate = static_cast<double>(delta) / seconds;
  // The first sample is taken as is, and later ones weigh the new rate at 30%: a last smoothed 20
  // MB/s and a new 10 MB/s give 17 MB/s.
  double smoothed =
      throttle.smoothed_rate == 0.0 ? rate : 0.3 * rate + 0.7 * throttle.smoothed_rate;
  throttle.last_emit = now;
  throttle.last_done = done;
  throttle.smoothed_rate = smoothed;
  return ProgressEvent{throttle.phase, done, total, smoothed};
}

std::optional<ProgressEvent> throttle_progress(ProgressThrottle& throttle, std::uint64_t done,
                                               std::uint64_t total) {
  return throttle_progress_at(throttle, done, total, ProgressThrottle::Clock::now());
}

}  // namespace tw
