// The HTTP date: the fixed-width form of an instant that the Date header carries,
// "Thu, 07 Mar 2024 14:05:09 GMT" (always UTC, always 29 bytes). Pure functions, safe from any
// thread; they only append to the caller's string.
#ifndef PLATFORM_TIMEFMT_HTTPDATE_H_
#define PLATFORM_TIMEFMT_HTTPDATE_H_

#include <chrono>
#include <string>

namespace timefmt {

// The length of every HTTP date.
inline constexpr std::size_t kHttpDateSize = 29;

// Appends the HTTP date of `t` to `out`: exactly kHttpDateSize bytes, the fraction of a second
// cut (an instant before 1970 rounds down, never towards 1970).
void AppendHttpDate(std::string& out, std::chrono::system_clock::time_point t);

// The same for a whole-second instant, which reaches years a system_clock::time_point can't.
// Instants before year 0000 or after 9999 are written as the first or last second of that range
// so that the date keeps its width.
void AppendHttpDate(std::string& out, std::chrono::sys_seconds t);

}  // namespace timefmt

#endif  // PLATFORM_TIMEFMT_HTTPDATE_H_
