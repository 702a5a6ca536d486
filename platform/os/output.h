// Writing bytes to a file descriptor exactly as they are: standard output, standard error or
// any descriptor the caller opened. On Windows the bytes go to the descriptor's system handle
// unchanged, as in binary mode: no line feed becomes "\r\n" and no character set is converted,
// so the console gets the same bytes as on Linux (UTF-8 text included).
//
// The standard streams may be missing or go away while the process runs: a process started
// with them closed, or whose log reader (a pipe to a log shipper) exits. The process goes on
// serving then and the lines it writes are dropped. On POSIX systems that needs the two calls
// at start below; on Windows a missing standard handle only means that writes to it fail and
// the lines are dropped (no handle the process opens later takes its place, and a write to a
// pipe whose reader has gone fails without a signal), so there they do nothing.
#ifndef PLATFORM_OS_OUTPUT_H_
#define PLATFORM_OS_OUTPUT_H_

#include <string_view>

namespace os {

// The descriptors of the standard streams, the same numbers on every system.
inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// Opens each of the descriptors 0, 1 and 2 that is closed on /dev/null (input for reading,
// output and error for writing). Else the next descriptor the process opens (Asio's epoll,
// eventfd and timerfd, a client's socket) would take its number: the log lines would be lost
// in it, or sent to a client. Silent: where /dev/null can't be opened, the descriptor stays
// closed.
// REQUIRES: called first in main, before anything opens a descriptor.
void OpenClosedStandardStreams();

// Makes a write to a pipe whose reader has gone fail with EPIPE instead of raising SIGPIPE,
// whose default action ends the process: a log line written after a log reader exits is
// dropped and serving goes on. (Sockets send without the signal already.) The signal is
// ignored, not blocked: threads started later inherit the disposition, as does any program
// the process starts.
// REQUIRES: called from main before any other thread starts.
void IgnoreBrokenPipes();

// Writes all of `bytes` in as few writes as the descriptor allows (one, unless it takes part of
// them), retrying after an interrupting signal. False when a write fails (a closed descriptor,
// a pipe without a reader, a full disk): the rest is dropped, and nothing is retried.
// Safe from any thread; writes to one descriptor from several threads may interleave unless the
// caller holds a lock of its own around each call.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace os

#endif  // PLATFORM_OS_OUTPUT_H_
