#include <windows.h>

#include <cstdlib>

#include "platform/os/end.h"

namespace os {

void EndProcess(int status) {
  // Ending the caller's own process, TerminateProcess doesn't come back; should it ever fail,
  // the C runtime's end is the one left.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);
}

}  // namespace os
