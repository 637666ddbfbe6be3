/*
 * Checks RFC 3339 text for UTC times. Seconds are always shown, and the nanosecond fraction loses
 * its trailing zeros and is left out when zero. Years outside 0 to 9999 give an empty string.
 */
#include "base/time_text.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

using namespace std::chrono;

struct At {
  sys_seconds seconds;
  std::uint32_t nanos;
};

// Builds whole seconds from a civil date and time and keeps the nanoseconds apart, matching the
// two-argument form of format_rfc3339.
At at(int y, unsigned m, unsigned d, int hh, int mm, int ss, std::uint32_t ns) {
  return {
      sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + std::chrono::seconds(ss),
      ns};
}

std::string text_of(At t) {
  return format_rfc3339(t.seconds, t.nanos);
}

TEST(TimeText, FormatsSecondsAndTrimmedFractions) {
  struct Case {
    At time;
    const char* text;
  } cases[] = {
      {at(2026, 12, 14, 10, 6, 5, 500'000'000), "2026-12-14T10:06:05.5Z"},
      {at(2026, 12, 14, 10, 6, 5, 0), "2026-12-14T10:06:05Z"},
      {at(2026, 12, 14, 10, 6, 5, 120'000), "2026-12-14T10:06:05.00012Z"},
      {at(2026, 12, 14, 10, 6, 5, 7), "2026-12-14T10:06:05.000000007Z"},
      {at(2026, 12, 14, 10, 6, 5, 999'999'999), "2026-12-14T10:06:05.999999999Z"},
      {at(1970, 1, 1, 0, 0, 0, 0), "1970-01-01T00:00:00Z"},
      {at(1969, 12, 31, 23, 59, 59, 250'000'000), "1969-12-31T23:59:59.25Z"},
      {at(9999, 12, 31, 23, 59, 59, 0), "9999-12-31T23:59:59Z"},
      {at(0, 1, 1, 0, 0, 0, 0), "0000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.time), c.text);
}

TEST(TimeText, YearsOutsideFourDigitsGiveTheEmptyText) {
  EXPECT_EQ(text_of(at(10000, 1, 1, 0, 0, 0, 0)), "");
  EXPECT_EQ(text_of(at(-1, 12, 31, 23, 59, 59, 0)), "");
}

TEST(TimeText, NanosecondTimePointsSplitIntoSecondsAndFraction) {
  auto t = at(2026, 12, 14, 10, 6, 5, 0).seconds;
  EXPECT_EQ(format_rfc3339(SystemNanos(t) + nanoseconds(500'000'000)), "2026-12-14T10:06:05.5Z");
  // One nanosecond before midnight at the start of a day before the epoch shows the previous day
  // with nine nines. The split therefore rounds toward the earlier second even for negative time
  // points.
  EXPECT_EQ(format_rfc3339(SystemNanos(sys_days(year(1969) / 12 / 31)) - nanoseconds(1)),
            "1969-12-30T23:59:59.999999999Z");
}

TEST(TimeText, NowIsBetweenTwentyAndThirtyCharactersEndingInZ) {
  std::string now = format_now_rfc3339();
  EXPECT_GE(now.size(), 20u);
  EXPECT_LE(now.size(), 30u);
  EXPECT_EQ(now.back(), 'Z');
  // Position 10 is right after the ten-character year-month-day part.
  EXPECT_EQ(now[10], 'T');
}

}  // namespace
}  // namespace tw
