// The local calendar fields of a time, by the C library's time zone (TZ on POSIX systems, the
// system's setting or TZ on Windows).
#ifndef PLATFORM_OS_LOCALTIME_H_
#define PLATFORM_OS_LOCALTIME_H_

#include <ctime>

namespace os {

// Fills `out` with the local fields of `t`; false when the C library can't convert it (`out`
// is then unspecified). Safe from any thread: nothing static is shared between calls.
bool LocalTime(std::time_t t, std::tm& out);

}  // namespace os

#endif  // PLATFORM_OS_LOCALTIME_H_
