/*
 * Compares AppendRfc3339 with a table of whole-second instants and their expected texts, from
 * ordinary dates to the ends of the sys_seconds range.
 */
#include "platform/timefmt/rfc3339.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace timefmt {
namespace {

using namespace std::chrono;

TEST(AppendRfc3339, WritesUtcWithFourDigitYears) {
  struct Case {
    const char* name;
    sys_seconds t;
    const char* want;
  };
  // 86399 is 23:59:59 in seconds (23 * 3600 + 59 * 60 + 59). Clamping replaces the time of day as
  // well as the date: midnight of 1 January 10000 becomes 23:59:59 on 31 December 9999.
  const Case kCases[] = {
      {"midnight", sys_days{2024y / 1 / 15}, "2024-01-15T00:00:00Z"},
      {"epoch", sys_seconds{}, "1970-01-01T00:00:00Z"},
      {"last second of a leap day", sys_days{2024y / 2 / 29} + seconds{86399},
       "2024-02-29T23:59:59Z"},
      {"before 1970", sys_seconds{} - seconds{1}, "1969-12-31T23:59:59Z"},
      {"year 1", sys_days{1y / 1 / 1}, "0001-01-01T00:00:00Z"},
      {"year 0", sys_days{0y / 1 / 1}, "0000-01-01T00:00:00Z"},
      {"year 9999", sys_days{9999y / 12 / 31} + seconds{86399}, "9999-12-31T23:59:59Z"},
      {"before year 0", sys_days{-1y / 12 / 31}, "0000-01-01T00:00:00Z"},
      {"after year 9999", sys_days{10000y / 1 / 1}, "9999-12-31T23:59:59Z"},
      {"far past", sys_seconds::min(), "0000-01-01T00:00:00Z"},
      {"far future", sys_seconds::max(), "9999-12-31T23:59:59Z"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The quote already in the string must survive, which tells appending from replacing.
    std::string out = "\"";
    AppendRfc3339(out, c.t);
    EXPECT_EQ(out, std::string("\"") + c.want);
  }
}

}  // namespace
}  // namespace timefmt
