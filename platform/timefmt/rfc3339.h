// The RFC 3339 text of a whole-second UTC instant, "2024-01-15T00:00:00Z": four-digit year, no
// fraction, always the "Z" zone. Pure functions, safe from any thread.
#ifndef PLATFORM_TIMEFMT_RFC3339_H_
#define PLATFORM_TIMEFMT_RFC3339_H_

#include <chrono>
#include <cstddef>
#include <string>

namespace timefmt {

// The length of every text AppendRfc3339 writes.
inline constexpr std::size_t kRfc3339Size = 20;

// Appends the text of `t` to `out`: exactly kRfc3339Size bytes. Instants before year 0000 or
// after 9999 are written as the first or last second of that range, since four digits can't
// hold their year.
void AppendRfc3339(std::string& out, std::chrono::sys_seconds t);

// Writes the same text at `to` and returns its end. REQUIRES: `to` has room for kRfc3339Size
// bytes.
char* WriteRfc3339(char* to, std::chrono::sys_seconds t);

}  // namespace timefmt

#endif  // PLATFORM_TIMEFMT_RFC3339_H_
