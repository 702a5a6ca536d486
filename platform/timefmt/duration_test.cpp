/*
 * Checks FormatDuration and AppendDuration against one shared table that pairs a nanosecond count
 * with its expected text. The first test compares the returned string and its size bound, the
 * second the text added behind a prefix, so a new row exercises both functions.
 */
#include "platform/timefmt/duration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace timefmt {
namespace {

using namespace std::chrono;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

struct Case {
  std::int64_t ns;
  const char* want;
};

// Rows sit on both sides of each change of unit, as 999 and 1'000 ns do. From one minute up the
// value is split: 123'500'000'000 ns is 123.5 s, so 2 minutes and 3.5 s. The kMin row ends in 808
// where kMax ends in 807: its magnitude is one larger and doesn't fit in a positive int64.
constexpr Case kCases[] = {
    {0, "0s"},
    {1, "1ns"},
    {850, "850ns"},
    {999, "999ns"},
    {1'000, "1\u00b5s"},
    {1'001, "1.001\u00b5s"},
    {1'100, "1.1\u00b5s"},
    {12'345, "12.345\u00b5s"},
    {152'300, "152.3\u00b5s"},
    {999'999, "999.999\u00b5s"},  // stays below the next unit, never rounded up
    {1'000'000, "1ms"},
    {1'234'567, "1.234567ms"},
    {1'000'001, "1.000001ms"},
    {999'999'999, "999.999999ms"},
    {1'000'000'000, "1s"},
    {1'500'000'000, "1.5s"},
    {1'000'000'001, "1.000000001s"},
    {59'999'999'999, "59.999999999s"},  // not "1m0s"
    {60'000'000'000, "1m0s"},
    {123'500'000'000, "2m3.5s"},
    {3'599'999'999'999, "59m59.999999999s"},
    {3'600'000'000'000, "1h0m0s"},
    {3'661'000'000'001, "1h1m1.000000001s"},
    {360'000'000'000'000, "100h0m0s"},
    {kMax, "2562047h47m16.854775807s"},
    {-1, "-1ns"},
    {-12'345, "-12.345\u00b5s"},
    {-1'500'000'000, "-1.5s"},
    {-3'600'000'000'000, "-1h0m0s"},
    {kMin, "-2562047h47m16.854775808s"},
};

TEST(FormatDuration, PicksTheUnitByMagnitude) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatDuration(nanoseconds{c.ns}), c.want);
    EXPECT_LE(FormatDuration(nanoseconds{c.ns}).size(), kMaxDurationSize);
  }
  // The micro sign is U+00B5 in UTF-8, whatever the compiler's character set.
  EXPECT_EQ(FormatDuration(microseconds{1}), "1\xC2\xB5s");
}

TEST(AppendDuration, AppendsTheSameText) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    std::string out = "duration=";
    AppendDuration(out, nanoseconds{c.ns});
    EXPECT_EQ(out, std::string("duration=") + c.want);
  }
}

}  // namespace
}  // namespace timefmt
