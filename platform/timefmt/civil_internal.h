// Helpers shared by the time formats of this folder: fixed-width decimal digits, the time of day
// and the split of a UTC instant into calendar fields. Pure functions, safe from any thread.
#ifndef PLATFORM_TIMEFMT_CIVIL_INTERNAL_H_
#define PLATFORM_TIMEFMT_CIVIL_INTERNAL_H_

#include <chrono>

namespace timefmt {
namespace internal {

// Writes `value` as exactly `width` decimal digits, zero-padded, at `p`; returns the end.
// REQUIRES: 0 <= value < 10^width.
inline char* PutDigits(char* p, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return p + width;
}

// A UTC instant split into its calendar fields.
struct CivilTime {
  int year, month, day;      // month 1-12, day 1-31
  int hour, minute, second;  // 24-hour clock
  unsigned weekday;          // 0 = Sunday
};

// Writes the time of day of `c` as "hh:mm:ss" at `p`; returns the end.
inline char* PutClock(char* p, const CivilTime& c) {
  p = PutDigits(p, c.hour, 2);
  *p++ = ':';
  p = PutDigits(p, c.minute, 2);
  *p++ = ':';
  return PutDigits(p, c.second, 2);
}

// The first and last second that four-digit years can show: 0000-01-01T00:00:00Z and
// 9999-12-31T23:59:59Z.
inline constexpr std::chrono::sys_seconds kFirstSecond =
    std::chrono::sys_days{std::chrono::year{0} / 1 / 1};
inline constexpr std::chrono::sys_seconds kLastSecond =
    std::chrono::sys_days{std::chrono::year{9999} / 12 / 31} + std::chrono::seconds{86399};

// Splits `t`, clamped first to [kFirstSecond, kLastSecond] so that the year always has four
// digits (and the calendar arithmetic never sees absurd values).
inline CivilTime SplitUtc(std::chrono::sys_seconds t) {
  using namespace std::chrono;
  if (t < kFirstSecond) t = kFirstSecond;
  if (t > kLastSecond) t = kLastSecond;
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{t - day};
  return CivilTime{static_cast<int>(ymd.year()),
                   static_cast<int>(static_cast<unsigned>(ymd.month())),
                   static_cast<int>(static_cast<unsigned>(ymd.day())),
                   static_cast<int>(hms.hours().count()),
                   static_cast<int>(hms.minutes().count()),
                   static_cast<int>(hms.seconds().count()),
                   weekday{day}.c_encoding()};
}

}  // namespace internal
}  // namespace timefmt

#endif  // PLATFORM_TIMEFMT_CIVIL_INTERNAL_H_
