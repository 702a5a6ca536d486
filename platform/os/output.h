// Writing bytes to a file descriptor exactly as they are: standard output, standard error or
// any descriptor the caller opened. On Windows the bytes go to the descriptor's system handle
// unchanged, as in binary mode: no line feed becomes "\r\n" and no character set is converted,
// so the console gets the same bytes as on Linux (UTF-8 text included).
#ifndef PLATFORM_OS_OUTPUT_H_
#define PLATFORM_OS_OUTPUT_H_

#include <string_view>

namespace os {

// The descriptors of the standard streams, the same numbers on every system.
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// Writes all of `bytes` in as few writes as the descriptor allows (one, unless it takes part of
// them), retrying after an interrupting signal. False when a write fails: the rest is dropped.
// Safe from any thread; writes to one descriptor from several threads may interleave unless the
// caller holds a lock of its own around each call.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace os

#endif  // PLATFORM_OS_OUTPUT_H_
