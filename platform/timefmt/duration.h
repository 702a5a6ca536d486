// The text form of a duration for log lines: "0s", "850ns", "12.345µs", "1.234567ms", "1.5s",
// "2m3.5s", "1h0m0s". Pure functions, safe from any thread.
//
// The unit follows the magnitude: below 1µs whole nanoseconds; below 1ms microseconds (written
// with the micro sign U+00B5) with up to 3 decimals; below 1s milliseconds with up to 6
// decimals; from 1s on seconds with up to 9 decimals, preceded by whole minutes from one minute
// on and whole hours from one hour on. The decimals are the exact remainder, cut and never
// rounded; trailing zeros are dropped, and the point with them. A negative duration is its
// magnitude's text after a "-".
#ifndef PLATFORM_TIMEFMT_DURATION_H_
#define PLATFORM_TIMEFMT_DURATION_H_

#include <chrono>
#include <cstddef>
#include <string>

namespace timefmt {

// The longest text FormatDuration gives: "-2562047h47m16.854775808s".
inline constexpr std::size_t kMaxDurationSize = 25;

// Returns the text form of `d`. Every value is accepted, the most negative one included.
std::string FormatDuration(std::chrono::nanoseconds d);

// Appends the text form of `d` to `out`; it builds the text on the stack, so the only
// allocation is `out` growing.
void AppendDuration(std::string& out, std::chrono::nanoseconds d);

}  // namespace timefmt

#endif  // PLATFORM_TIMEFMT_DURATION_H_
