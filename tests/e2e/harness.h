// The end-to-end harness: starts the real server binary as a child process with its output
// captured, and speaks raw HTTP to it over loopback.
#ifndef TESTS_E2E_HARNESS_H_
#define TESTS_E2E_HARNESS_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/raw_client.h"

namespace e2e {

// The path of the server binary under test: CALENDAR_SERVER, else the one built beside the tests.
std::string ServerBinary();

// The name the server gives itself in its usage text: CALENDAR_SERVER_NAME, else its path.
// (Under Wine it is the Windows form of the path of the .exe.)
std::string ServerName();

// Whether the server under test is the Windows build run by Wine (CALENDAR_SERVER_UNDER_WINE
// is set). Wine hands the program only SIGINT, as a console Ctrl+C; other signals end Wine's
// process as they end any other.
bool UnderWine();

// Whether the server under test is the arm64 build run by qemu's user mode
// (CALENDAR_SERVER_UNDER_QEMU is set), which translates each instruction before it runs it.
bool UnderQemu();

// How long a test lets the server take up what it was sent (accept the connection, read the
// head) before the test stops it: 100 ms, or 1 s under Wine or qemu, whose processes take
// longer to be scheduled, to accept and to read on a loaded machine.
std::chrono::milliseconds SettlePause();

// The signal that stops the server gracefully, for tests whose subject is not the signal
// itself: SIGTERM, or SIGINT under Wine.
int StopSignal();

// A time limit that guards against a server that hangs (to start, to answer, to exit), as the
// harness applies it: `limit` itself, or six times it under Wine. Wine's own server process
// carries every system call and byte of its programs' sockets; on a loaded machine (load
// average 50 on 8 cores) a Wine server took over 10 s to start or to be read through a crowd's
// heads, where natively it takes 0.1 to 1 s. No check depends on how long that takes.
std::chrono::milliseconds HangGuard(std::chrono::milliseconds limit);

// A port that was free a moment ago (bound to port 0, then released).
std::uint16_t FreePort();

// What a child's standard streams are.
enum class Streams {
  kCaptured,     // input the test's own; output and error read into memory as they come
  kErrorUnread,  // as kCaptured, but error goes to a pipe nobody reads (see CloseErrorReader)
  kClosed,       // none: the child starts with descriptors 0, 1 and 2 closed
};

// A child process with its standard output and error read into memory as they come (as
// `streams` says).
class Process {
 public:
  // Starts `binary` with `args` (argv[0] is `binary`).
  Process(const std::string& binary, const std::vector<std::string>& args,
          Streams streams = Streams::kCaptured);
  ~Process();  // kills the child if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Sends `signal` to the child.
  void Signal(int signal) const;
  // The exit status once the child ended by HangGuard(timeout), or nullopt. A child killed by a
  // signal gives 128 + the signal number.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until the standard error holds `text` (true) or HangGuard(timeout) passes (false).
  bool WaitForStderr(std::string_view text, std::chrono::milliseconds timeout) const;
  // With Streams::kErrorUnread: closes the read end of the child's standard error, as a log
  // reader that exits does; the child's writes there fail from then on. What the child wrote
  // before is dropped unread.
  void CloseErrorReader();
  pid_t pid() const { return pid_; }

 private:
  void ReadInto(int fd, std::string& out);

  pid_t pid_ = -1;
  std::optional<int> status_;
  mutable std::mutex mu_;
  std::string stdout_;  // guarded by mu_
  std::string stderr_;  // guarded by mu_
  std::thread outReader_, errReader_;
  int unreadError_ = -1;  // the read end of standard error with Streams::kErrorUnread
};

// How a Server is started.
struct Launch {
  // When not 0, the soft limit of open descriptors the process starts with (the hard limit
  // stays the test's own).
  int softDescriptorLimit = 0;
  Streams streams = Streams::kCaptured;
};

// A server started on a free port and ready for connections.
class Server {
 public:
  explicit Server(Launch launch = {});
  std::uint16_t port() const { return port_; }
  Process& process() { return *process_; }

 private:
  std::uint16_t port_;
  std::unique_ptr<Process> process_;
};

// How long a client's read waits for the server: HangGuard of raw_client's own limit.
std::chrono::milliseconds ReceiveTimeout();

// A client connection over loopback: the tests' shared raw client, reading with ReceiveTimeout.
class Client : public raw_client::Client {
 public:
  explicit Client(std::uint16_t port) : raw_client::Client(port, ReceiveTimeout()) {}
};

// Sends one request on a new connection and returns the answer.
std::string Exchange(std::uint16_t port, std::string_view request);

// A POST with a body, as raw bytes.
std::string Post(std::string_view target, std::string_view body, std::string_view contentType = "");

// The parts of an answer.
struct Answer {
  int status = 0;
  std::string head;  // status line and headers, without the empty line
  std::string body;
};
Answer Parse(const std::string& raw);
// The value of field `name` in an answer's head, spelt as the server writes it ("" if absent).
using raw_client::Field;

// Lines of `text` (without their line feeds).
std::vector<std::string> Lines(const std::string& text);

}  // namespace e2e

#endif  // TESTS_E2E_HARNESS_H_
