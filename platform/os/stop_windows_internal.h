// The handler of the console's events that CatchStopRequests installs on Windows, for a test
// that calls it as the system does: on a thread of its own, once per event.
#ifndef PLATFORM_OS_STOP_WINDOWS_INTERNAL_H_
#define PLATFORM_OS_STOP_WINDOWS_INTERNAL_H_

#include <windows.h>

namespace os::internal {

// Ctrl+C and Ctrl+Break request the stop and return TRUE (handled: the process goes on).
// Closing the console, logging off and shutting down request it too, then never return: the
// system would end the process as soon as the handler returned, before the stop had ended it.
// Any other event is left to the next handler (FALSE).
BOOL WINAPI OnConsoleEvent(DWORD event);

}  // namespace os::internal

#endif  // PLATFORM_OS_STOP_WINDOWS_INTERNAL_H_
