/*
 * Formats system-clock times as RFC 3339 text in UTC. The nanosecond overload splits the time into
 * whole seconds and a remainder for the main formatter.
 */
#include "base/time_text.h"

#include <fmt/format.h>

namespace tw {

std::string format_rfc3339(std::chrono::sys_seconds time, std::uint32_t nanos) {
  using namespace std::chrono;
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const int year = static_cast<int>(date.year());
  // Four digits must hold the year; outside 0 to 9999 the result is empty.
  if (year < 0 || year > 9999) return {};
  const hh_mm_ss clock{time - day};
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), clock.hours().count(), clock.minutes().count(),
                  clock.seconds().count());
  if (nanos != 0) {
    std::string fraction = fmt::format("{:09}", nanos);
    // Trailing zeros are cut: 500000000 becomes "5", giving ".5".
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += "." + fraction;
  }
  text += "Z";
  return text;
}

std::string format_rfc3339(SystemNanos time) {
  // floor rather than a cast keeps the remainder non-negative for times before 1970.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  return format_rfc3339(seconds, static_cast<std::uint32_t>((time - seconds).count()));
}

std::string format_now_rfc3339() {
  return format_rfc3339(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

}  // namespace tw
