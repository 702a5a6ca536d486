/*
 * Runs both overloads of AppendHttpDate through tables of instants and expected texts. The type of
 * the table's t member picks the overload: a system_clock::time_point in the first test, a
 * sys_seconds in the second, which covers years that only whole seconds can reach.
 */
#include "platform/timefmt/httpdate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace timefmt {
namespace {

using namespace std::chrono;

// Going through sys_days turns the calendar date into a day count, to which the time of day is
// added as UTC.
constexpr sys_seconds At(year_month_day ymd, int h, int m, int s) {
  return sys_days{ymd} + hours{h} + minutes{m} + seconds{s};
}

TEST(AppendHttpDate, WritesTheFixedWidthForm) {
  struct Case {
    const char* name;
    system_clock::time_point t;
    const char* want;
  };
  // The last two rows hold for a system_clock that counts nanoseconds in 64 bits, which spans
  // roughly 292 years on either side of 1970.
  const Case kCases[] = {
      {"epoch", system_clock::time_point{}, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {"afternoon", At(2024y / 3 / 7, 14, 5, 9), "Thu, 07 Mar 2024 14:05:09 GMT"},
      {"leap day", At(2024y / 2 / 29, 23, 59, 59), "Thu, 29 Feb 2024 23:59:59 GMT"},
      {"leap day of a century", At(2000y / 2 / 29, 0, 0, 0), "Tue, 29 Feb 2000 00:00:00 GMT"},
      {"century without leap day", At(2100y / 3 / 1, 12, 0, 0), "Mon, 01 Mar 2100 12:00:00 GMT"},
      {"fraction cut", At(2024y / 3 / 7, 14, 5, 9) + milliseconds{999},
       "Thu, 07 Mar 2024 14:05:09 GMT"},
      {"before 1970 rounds down", system_clock::time_point{} - milliseconds{500},
       "Wed, 31 Dec 1969 23:59:59 GMT"},
      {"earliest time point", system_clock::time_point::min(), "Tue, 21 Sep 1677 00:12:43 GMT"},
      {"latest time point", system_clock::time_point::max(), "Fri, 11 Apr 2262 23:47:16 GMT"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string out = "Date: ";
    AppendHttpDate(out, c.t);
    EXPECT_EQ(out, std::string("Date: ") + c.want);
    EXPECT_EQ(out.size(), 6 + kHttpDateSize);
  }
}

TEST(AppendHttpDate, KeepsFourDigitYearsForWholeSeconds) {
  struct Case {
    const char* name;
    sys_seconds t;
    const char* want;
  };
  // One second before year 0 gives the first second of year 0, and the start of year 10000 the
  // last of 9999. The min and max rows check that the clamp also holds at the ends of the type.
  const Case kCases[] = {
      {"year 1", At(1y / 1 / 1, 0, 0, 0), "Mon, 01 Jan 0001 00:00:00 GMT"},
      {"year 0", At(0y / 1 / 1, 0, 0, 0), "Sat, 01 Jan 0000 00:00:00 GMT"},
      {"last second", At(9999y / 12 / 31, 23, 59, 59), "Fri, 31 Dec 9999 23:59:59 GMT"},
      {"before year 0", At(0y / 1 / 1, 0, 0, 0) - seconds{1}, "Sat, 01 Jan 0000 00:00:00 GMT"},
      {"after year 9999", At(10000y / 1 / 1, 0, 0, 0), "Fri, 31 Dec 9999 23:59:59 GMT"},
      {"far past", sys_seconds::min(), "Sat, 01 Jan 0000 00:00:00 GMT"},
      {"far future", sys_seconds::max(), "Fri, 31 Dec 9999 23:59:59 GMT"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string out;
    AppendHttpDate(out, c.t);
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace
}  // namespace timefmt
