#pragma once
// RFC 3339 time text in UTC: seconds, then "." and up to nine digits only when the sub-second
// part is not zero, then "Z" (2026-12-14T10:06:05.5Z).
#include <chrono>
#include <cstdint>
#include <string>

namespace tw {

using SystemNanos = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// The empty text when the year is outside 0 to 9999; nanos below 1,000,000,000.
std::string format_rfc3339(std::chrono::sys_seconds seconds, std::uint32_t nanos);
std::string format_rfc3339(SystemNanos time);
std::string format_now_rfc3339();

}  // namespace tw
