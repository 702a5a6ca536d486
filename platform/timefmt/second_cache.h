// SecondCache keeps a text that depends on the current second only (the HTTP date, a log line's
// timestamp), so that it is made once per second rather than once per use: the formatting is
// what costs, reading the clock is cheap.
//
// Not safe for concurrent use: a thread keeps its own (a function's thread_local), and the view
// Text returns is valid on that thread until the next Text call on the same cache.
#ifndef PLATFORM_TIMEFMT_SECOND_CACHE_H_
#define PLATFORM_TIMEFMT_SECOND_CACHE_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace timefmt {

// `Append` appends the text of an instant to a string, depending on its whole second only
// (AppendHttpDate, AppendLogTime).
template <void (*Append)(std::string&, std::chrono::system_clock::time_point)>
class SecondCache {
 public:
  // The text of the second that holds `now`, made by `Append` when that second differs from the
  // previous call's. Seconds are cut towards the past, before 1970 too.
  std::string_view Text(std::chrono::system_clock::time_point now) {
    const std::int64_t s = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    if (s != second_) {
      text_.clear();
      Append(text_, now);
      second_ = s;
    }
    return text_;
  }

 private:
  std::int64_t second_ = INT64_MIN;  // the second text_ was made for; none yet
  std::string text_;
};

}  // namespace timefmt

#endif  // PLATFORM_TIMEFMT_SECOND_CACHE_H_
