/*
 * Runs a server binary as a child process, gathers what it prints, and builds and takes apart the
 * raw HTTP that tests exchange with it. Server picks a port, spawns through Process and polls
 * until a connection succeeds. In Process, one thread per captured pipe appends to a string under
 * mu_; Wait reaps the child and joins those threads, so output read after it gave a status is
 * whole. Environment variables choose the binary and stretch the time limits.
 */
#include "tests/e2e/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr auto kStartTimeout = std::chrono::seconds(10);

}  // namespace

std::string ServerBinary() {
  const char* path = std::getenv("CALENDAR_SERVER");
  return path != nullptr ? path : CALENDAR_SERVER_BINARY;
}

std::string ServerName() {
  const char* name = std::getenv("CALENDAR_SERVER_NAME");
  return name != nullptr ? name : ServerBinary();
}

bool UnderWine() { return std::getenv("CALENDAR_SERVER_UNDER_WINE") != nullptr; }

bool UnderQemu() { return std::getenv("CALENDAR_SERVER_UNDER_QEMU") != nullptr; }

milliseconds SettlePause() { return milliseconds(UnderWine() || UnderQemu() ? 1000 : 100); }

int StopSignal() { return UnderWine() ? SIGINT : SIGTERM; }

// The start limit of 10 s, for instance, becomes 60 s under Wine.
milliseconds HangGuard(milliseconds limit) { return UnderWine() ? limit * 6 : limit; }

milliseconds ReceiveTimeout() { return HangGuard(raw_client::kReceiveTimeout); }

std::uint16_t FreePort() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_any;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("no free port");
  }
  // The bind asked for port 0, so the kernel chose the number and it has to be read back from the
  // socket.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin6_port);
}

Process::Process(const std::string& binary, const std::vector<std::string>& args, Streams streams) {
  int out[2], err[2];
  // Close-on-exec keeps the pipes' own descriptors out of every spawned program. A stray copy of a
  // write end in another child would hold off end of file for the reader here.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (streams == Streams::kClosed) {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      posix_spawn_file_actions_addclose(&actions, fd);
    }
  } else {
    // The copies that dup2 makes in the child lack the close-on-exec flag, so descriptors 1 and 2
    // survive the exec while the originals close.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // posix_spawn finds the end of the arguments by this null pointer. The other entries point into
  // `binary` and `args`, which outlive the call.
  argv.push_back(nullptr);
  // The child starts with no signal blocked, whatever the test runner's threads have.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // The empty mask takes effect only with this flag; without it the child would inherit the
  // calling thread's mask.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  const int rc = posix_spawn(&pid_, binary.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) throw std::runtime_error("spawn failed: " + binary);
  // The parent's write ends must be closed before this: while one stays open, the reader never
  // meets end of file and joining it would hang.
  outReader_ = std::thread([this, fd = out[0]] { ReadInto(fd, stdout_); });
  if (streams == Streams::kErrorUnread) {
    // No thread drains this pipe, so Stderr() stays empty and WaitForStderr cannot find text in
    // it.
    unreadError_ = err[0];
  } else {
    errReader_ = std::thread([this, fd = err[0]] { ReadInto(fd, stderr_); });
  }
}

Process::~Process() {
  // A set status_ means the child was already reaped and its pid may belong to another process, so
  // it must not be signalled again.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    Wait(milliseconds(10000));
  }
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
  CloseErrorReader();
}

void Process::CloseErrorReader() {
  if (unreadError_ < 0) return;
  ::close(unreadError_);
  unreadError_ = -1;
}

// Runs on a reader thread and owns `fd`. The lock is taken only for the append, not during the
// blocking read, so Stdout() and Stderr() can copy what has come so far while the child is silent.
void Process::ReadInto(int fd, std::string& out) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(mu_);
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
}

void Process::Signal(int signal) const { ::kill(pid_, signal); }

std::optional<int> Process::Wait(milliseconds timeout) {
  // A child can be reaped only once, so later calls answer from the kept status.
  if (status_) return status_;
  const auto deadline = steady_clock::now() + HangGuard(timeout);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // An exit with code 3 gives 3; a death by SIGKILL, signal 9, gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // The output is complete once the child's ends of the pipes are closed.
      if (outReader_.joinable()) outReader_.join();
      if (errReader_.joinable()) errReader_.join();
      return status_;
    }
    // Tested after waitpid, so even a zero timeout looks at the child once.
    if (steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

std::string Process::Stdout() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stdout_;
}

std::string Process::Stderr() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stderr_;
}

bool Process::WaitForStderr(std::string_view text, milliseconds timeout) const {
  const auto deadline = steady_clock::now() + HangGuard(timeout);
  while (steady_clock::now() < deadline) {
    if (Stderr().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return false;
}

Server::Server(Launch launch) : port_(FreePort()) {
  if (launch.softDescriptorLimit == 0) {
    process_ = std::make_unique<Process>(
        ServerBinary(), std::vector<std::string>{"-port", std::to_string(port_)}, launch.streams);
  } else {
    // The shell sets the limit and then becomes the server.
    const std::string script = "ulimit -Sn " + std::to_string(launch.softDescriptorLimit) +
                               " && exec \"$0\" -port " + std::to_string(port_);
    // With -c, the argument after the script becomes $0, so the shell never parses the binary's
    // path as script text. The exec keeps the pid, so Signal and Wait reach the server and not a
    // shell around it.
    process_ = std::make_unique<Process>(
        "/bin/sh", std::vector<std::string>{"-c", script, ServerBinary()}, launch.streams);
  }
  const auto deadline = steady_clock::now() + HangGuard(kStartTimeout);
  while (steady_clock::now() < deadline) {
    // The probe connection is a temporary and ends with this statement.
    if (Client(port_).connected()) return;
    std::this_thread::sleep_for(milliseconds(10));
  }
  // process_ is already a complete member, so this throw destroys it, and with it kills and reaps
  // the child.
  throw std::runtime_error("server did not start: " + process_->Stderr());
}

std::string Exchange(std::uint16_t port, std::string_view request) {
  Client c(port);
  c.Send(request);
  return c.ReadAnswer();
}

std::string Post(std::string_view target, std::string_view body, std::string_view contentType) {
  std::string r = "POST " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n";
  if (!contentType.empty()) r += "Content-Type: " + std::string(contentType) + "\r\n";
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  r += body;
  return r;
}

Answer Parse(const std::string& raw) {
  Answer a;
  const std::size_t headEnd = raw.find("\r\n\r\n");
  a.head = raw.substr(0, headEnd);
  if (headEnd != std::string::npos) a.body = raw.substr(headEnd + 4);
  // In "HTTP/1.1 200 OK" the code is the three bytes from offset 9. An answer of 12 bytes or fewer
  // leaves the status 0; one without an empty line is all head and no body.
  if (raw.size() > 12) a.status = std::atoi(raw.substr(9, 3).c_str());
  return a;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // Steps over the line feed: "a\n\nb\n" gives "a", "" and "b", with no empty line after the
    // last feed. A carriage return before a feed stays in its line.
    start = end + 1;
  }
  return lines;
}

}  // namespace e2e
