// The timestamp that opens a log line: local date and time to the second followed by a blank,
// "2024/03/07 14:05:09 " (year/month/day zero-padded to 4, 2 and 2 digits, 24-hour clock).
// Safe from any thread; the time zone is the process's, read by the C library (TZ), which this
// module never changes.
#ifndef PLATFORM_TIMEFMT_LOGTIME_H_
#define PLATFORM_TIMEFMT_LOGTIME_H_

#include <chrono>
#include <cstddef>
#include <string>

namespace timefmt {

// The length of every text AppendLogTime writes, the trailing blank included.
inline constexpr std::size_t kLogTimeSize = 20;

// Appends the local date and time of `t` and a blank to `out`: exactly kLogTimeSize bytes. The
// fraction of a second is cut (before 1970 too: the second that contains `t`). Should the C
// library fail to convert the time, UTC is written instead.
void AppendLogTime(std::string& out, std::chrono::system_clock::time_point t);

}  // namespace timefmt

#endif  // PLATFORM_TIMEFMT_LOGTIME_H_
