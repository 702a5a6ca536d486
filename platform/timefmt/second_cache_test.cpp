#include "platform/timefmt/second_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace timefmt {
namespace {

using namespace std::chrono;

// Writes the instant in milliseconds, so a check sees which instant a text was made for.
int made = 0;
void AppendMillis(std::string& out, system_clock::time_point t) {
  ++made;
  out += std::to_string(duration_cast<milliseconds>(t.time_since_epoch()).count());
}

TEST(SecondCache, MakesTheTextOncePerSecond) {
  struct Step {
    std::int64_t ms;   // the instant, in milliseconds since 1970
    const char* want;  // the text given back
  };
  // One cache through all rows: each row's text is the first instant of its run of one second.
  const Step kSteps[] = {
      {1'700'000'000'250, "1700000000250"},
      {1'700'000'000'999, "1700000000250"},  // same second
      {1'700'000'001'000, "1700000001000"},  // the next one
      {1'700'000'000'500, "1700000000500"},  // the clock stepped back
      {-1'500, "-1500"},
      {-1'001, "-1500"},  // seconds before 1970 are cut towards the past: both in second -2
      {-999, "-999"},
      {1, "1"},  // second 0, not the second -1 above
  };
  SecondCache<AppendMillis> cache;
  made = 0;
  int wantMade = 0;
  std::string last;
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.ms);
    const std::string text(cache.Text(system_clock::time_point(milliseconds(s.ms))));
    if (text != last) ++wantMade;
    EXPECT_EQ(text, s.want);
    EXPECT_EQ(made, wantMade);  // made again only when the second changed
    last = text;
  }
}

}  // namespace
}  // namespace timefmt
