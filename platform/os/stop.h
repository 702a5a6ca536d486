// The requests from outside to stop the process: on POSIX systems the signals SIGINT
// (interrupt) and SIGTERM (terminate); on Windows the console's events, Ctrl+C and Ctrl+Break
// as interrupt, closing the console, logging off and shutting down as terminate.
//
// Either kind starts the same graceful stop. The first request is the one read; later ones are
// never read and change nothing (on POSIX they stay pending, blocked). On Windows the
// terminate events are answered only when the process ends: the system ends it as soon as the
// handler of such an event returns, so the handler waits for the stop to finish, until the
// process exits or the system's own time limit for that event runs out.
#ifndef PLATFORM_OS_STOP_H_
#define PLATFORM_OS_STOP_H_

namespace os {

// Makes the stop requests wait for WaitForStop instead of ending the process.
// REQUIRES: called from main before any other thread starts (on POSIX the threads inherit the
// blocked signals from it).
void CatchStopRequests();

// Blocks until the first stop request since CatchStopRequests, or returns at once if one came
// already. Called once, from the thread that called CatchStopRequests.
void WaitForStop();

}  // namespace os

#endif  // PLATFORM_OS_STOP_H_
