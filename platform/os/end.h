// Ending the process at once, with a status, from any thread: nothing more of the program runs
// (no destructors, no handlers registered to run at exit, no buffers flushed), while other
// threads may still be inside the system's calls. Whatever the process has to say, it writes
// before.
//
// On POSIX systems this is _exit. On Windows it is TerminateProcess on the process itself: the
// C runtime's _exit ends in ExitProcess, which first detaches every library the process loaded
// (Winsock's among them) under threads still running inside them; Winsock then stalls or
// fails, and the process may end with another status than the one asked, or not at all.
#ifndef PLATFORM_OS_END_H_
#define PLATFORM_OS_END_H_

namespace os {

[[noreturn]] void EndProcess(int status);

}  // namespace os

#endif  // PLATFORM_OS_END_H_
