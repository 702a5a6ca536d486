// The console's stop events on Windows, raised as the system raises them: the handler that
// CatchStopRequests installs runs on a thread of its own, in a process of its own, while the
// process's main thread waits in WaitForStop and then ends the process as the server does.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/os/end.h"
#include "platform/os/output.h"
#include "platform/os/stop.h"
#include "platform/os/stop_windows_internal.h"

namespace os {
namespace {

// How long the stop runs after it started: time enough for a handler to return that would.
constexpr DWORD kStopMilliseconds = 200;

// Raises `event` on a new thread and waits for the stop, then ends the process with status 0 if
// the handler is still inside, or 10 plus its answer if it has returned.
[[noreturn]] void StopOn(DWORD event) {
  CatchStopRequests();
  std::atomic<int> answer = -1;
  std::thread([event, &answer] { answer = internal::OnConsoleEvent(event); }).detach();
  WaitForStop();
  WriteAll(kStandardError, "stop started\n");
  Sleep(kStopMilliseconds);
  const int a = answer;
  EndProcess(a < 0 ? 0 : 10 + a);
}

TEST(ConsoleEvent, StartsTheStopAndOnlyTheInterruptsReturn) {
  struct Case {
    const char* name;
    DWORD event;
    int wantStatus;
  };
  const Case kCases[] = {
      {"Ctrl+C", CTRL_C_EVENT, 10 + TRUE},  {"Ctrl+Break", CTRL_BREAK_EVENT, 10 + TRUE},
      {"close", CTRL_CLOSE_EVENT, 0},       {"logoff", CTRL_LOGOFF_EVENT, 0},
      {"shutdown", CTRL_SHUTDOWN_EVENT, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(StopOn(c.event), testing::ExitedWithCode(c.wantStatus), "stop started");
  }
}

}  // namespace
}  // namespace os
