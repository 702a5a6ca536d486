#include <windows.h>

#include "platform/os/stop.h"
#include "platform/os/stop_windows_internal.h"

namespace os {
namespace {

// Set by the first console event; WaitForStop waits for it. Made once, never closed.
HANDLE stopRequested = nullptr;

}  // namespace

// Runs on a thread the system starts for each event.
BOOL WINAPI internal::OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(stopRequested);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Returning would end the process at once: wait until the stop ends it.
      SetEvent(stopRequested);
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

void CatchStopRequests() {
  stopRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A process started in a new process group ignores Ctrl+C until it says otherwise.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(internal::OnConsoleEvent, TRUE);
}

void WaitForStop() { WaitForSingleObject(stopRequested, INFINITE); }

}  // namespace os
