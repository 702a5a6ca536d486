/*
 * Checks AppendLogTime under several time zones. Each row installs its zone through a TimeZone
 * object before formatting, and the object's destructor restores the former zone before the next
 * row starts.
 */
#include "platform/timefmt/logtime.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <string>

namespace timefmt {
namespace {

using namespace std::chrono;

// Sets the process's time zone for one test and puts the old one back afterwards.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    // The value is copied because setenv may invalidate the pointer getenv returned. old_ stays
    // empty when TZ was unset, which the destructor tells apart from an empty value.
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(AppendLogTime, WritesLocalDateAndTime) {
  const auto kAfternoon = sys_days{2024y / 3 / 7} + hours{14} + minutes{5} + seconds{9};
  struct Case {
    const char* tz;
    system_clock::time_point t;
    const char* want;
  };
  // POSIX zone strings give what is added to local time to reach UTC, so the sign looks reversed:
  // EST5 lies 5 hours behind UTC and 14:05:09 reads 09:05:09, while <+14>-14 lies 14 hours ahead.
  const Case kCases[] = {
      {"UTC0", kAfternoon, "2024/03/07 14:05:09 "},
      {"UTC0", kAfternoon + milliseconds{999}, "2024/03/07 14:05:09 "},
      {"UTC0", sys_days{2024y / 2 / 29}, "2024/02/29 00:00:00 "},
      {"UTC0", system_clock::time_point{} - milliseconds{1}, "1969/12/31 23:59:59 "},
      {"EST5", kAfternoon, "2024/03/07 09:05:09 "},
      {"EST5", sys_days{2024y / 1 / 1} + hours{3}, "2023/12/31 22:00:00 "},
      {"<+0530>-5:30", kAfternoon, "2024/03/07 19:35:09 "},
      {"<+14>-14", sys_days{2024y / 12 / 31} + hours{10}, "2025/01/01 00:00:00 "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.want);
    TimeZone zone(c.tz);
    std::string out = "INFO: ";
    AppendLogTime(out, c.t);
    EXPECT_EQ(out, std::string("INFO: ") + c.want);
    EXPECT_EQ(out.size(), 6 + kLogTimeSize);
  }
}

}  // namespace
}  // namespace timefmt
