// The real server binary run as a child of a benchmark program, the /proc figures the programs
// read of it, and the reading of its answers. Everything speaks to 127.0.0.1 only; a child is
// killed by its PID, and dies with the benchmark if the benchmark dies first.
#ifndef BENCH_SERVER_CHILD_H_
#define BENCH_SERVER_CHILD_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "bench/loopback.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// The head limit is this plus 4096 bytes of slack.
inline constexpr std::size_t kHeadBytes = 1048576;

[[noreturn]] inline void Fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

// A field of /proc/PID/status in KiB ("VmRSS:", "VmHWM:"), -1 when it can't be read.
inline long StatusKiB(pid_t pid, std::string_view key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
  }
  return -1;
}

inline long MemAvailableKiB() {
  std::ifstream in("/proc/meminfo");
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 13, "MemAvailable:") == 0) return std::atol(line.c_str() + 13);
  }
  return 0;
}

// A loopback port that was free a moment ago.
inline int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    Fail("free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Whether `got` holds a whole answer: a Content-Length body, a chunked one up to its last chunk,
// or anything up to the close (`eof`) for an answer with neither.
inline bool AnswerComplete(const std::string& got, bool eof) {
  const std::size_t end = got.find("\r\n\r\n");
  if (end == std::string::npos) return eof;
  const std::string_view head(got.data(), end + 2);
  if (const std::size_t cl = head.find("\r\nContent-Length: "); cl != std::string_view::npos) {
    return got.size() >= end + 4 + std::strtoul(got.c_str() + cl + 18, nullptr, 10);
  }
  if (head.find("\r\nTransfer-Encoding: chunked") != std::string_view::npos) {
    return got.size() >= end + 9 && got.compare(got.size() - 5, 5, "0\r\n\r\n") == 0;
  }
  return eof;
}

// The status of an answer's head, 0 when `got` holds none.
inline int AnswerStatus(const std::string& got) {
  if (got.compare(0, 5, "HTTP/") != 0 || got.size() < 12) return 0;
  return std::atoi(got.c_str() + 9);
}

struct Reply {
  int status = 0;  // 0: no whole answer within the time given
  std::string text;
};

// Sends `request` on a new connection and reads its answer, all within `timeout`.
inline Reply ExchangeOnce(int port, std::string_view request, std::chrono::milliseconds timeout) {
  Reply r;
  const int fd = ConnectLoopbackNonBlocking(port);
  if (fd < 0) return r;
  const auto deadline = Clock::now() + timeout;
  std::size_t sent = 0;
  bool ended = false;
  while (!ended && Clock::now() < deadline) {
    pollfd p{fd, static_cast<short>(POLLIN | (sent < request.size() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    if (p.revents & POLLOUT) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char chunk[16384];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n > 0) r.text.append(chunk, static_cast<std::size_t>(n));
      ended = (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR));
      if (AnswerComplete(r.text, ended)) break;
    }
  }
  if (AnswerComplete(r.text, ended)) r.status = AnswerStatus(r.text);
  ::close(fd);
  return r;
}

// Raises this process's soft open-file limit (which children inherit) to `connections` + 256,
// if it is lower; exits when the hard limit doesn't allow that.
inline void RaiseFileLimit(int connections) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) Fail("getrlimit");
  const rlim_t want = static_cast<rlim_t>(connections) + 256;
  if (limit.rlim_cur >= want) return;
  limit.rlim_cur = std::min(std::max(want, limit.rlim_cur), limit.rlim_max);
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < want) {
    std::fprintf(stderr, "open-file limit %lu is below the %lu needed\n",
                 static_cast<unsigned long>(limit.rlim_cur), static_cast<unsigned long>(want));
    std::exit(1);
  }
}

// How a child server is started: under a soft open-file limit (0: the benchmark's own), with
// glibc tunables, in a cgroup (the path of its cgroup.procs).
struct Launch {
  rlim_t softFileLimit = 0;
  std::string cgroupProcs{};
  std::string glibcTunables{};
};

// One run of the binary on a free port, with its output thrown away; killed by its PID when this
// goes. Made and used on one thread (the death signal follows the thread that forked).
class ServerChild {
 public:
  ServerChild(const char* binary, const Launch& launch) : port_(FreePort()) {
    const std::string port = std::to_string(port_);
    pid_ = ::fork();
    if (pid_ < 0) Fail("fork");
    if (pid_ == 0) Enter(binary, port.c_str(), launch);
    for (int i = 0; i < 250 && Alive(); ++i) {
      const int fd = ConnectLoopback(port_);
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fprintf(stderr, "%s listens on no port %d (%s)\n", binary, port_, Fate().c_str());
    std::exit(1);
  }
  ~ServerChild() {
    if (!Alive()) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ServerChild(const ServerChild&) = delete;
  ServerChild& operator=(const ServerChild&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  long RssKiB() const { return StatusKiB(pid_, "VmRSS:"); }
  long HwmKiB() const { return StatusKiB(pid_, "VmHWM:"); }
  // The CPU time the child has used, user and system, in clock ticks; -1 once it is gone.
  long CpuTicks() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const std::size_t end = stat.rfind(')');  // the command's name may hold spaces
    if (end == std::string::npos) return -1;
    long utime = 0, stime = 0;
    std::istringstream fields(stat.substr(end + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;  // state up to cmajflt: fields 3 to 13
    fields >> utime >> stime;
    return utime + stime;
  }
  // Resets VmHWM to VmRSS through /proc/PID/clear_refs; false where the kernel refuses it.
  bool ResetPeak() const {
    std::ofstream reset("/proc/" + std::to_string(pid_) + "/clear_refs");
    reset << "5";
    reset.flush();
    return reset && HwmKiB() <= RssKiB() + 64;
  }

  // False once the child has ended (it is reaped then).
  bool Alive() const {
    if (ended_) return false;
    ended_ = ::waitpid(pid_, &status_, WNOHANG) == pid_;
    return !ended_;
  }
  // "alive", "killed by signal N" or "exited with N".
  std::string Fate() const {
    if (Alive()) return "alive";
    if (WIFSIGNALED(status_)) return "killed by signal " + std::to_string(WTERMSIG(status_));
    return "exited with " + std::to_string(WEXITSTATUS(status_));
  }

 private:
  // In the child, before the exec: only calls that are safe after a fork.
  [[noreturn]] static void Enter(const char* binary, const char* port, const Launch& launch) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // it must not outlive a benchmark that dies
    if (!launch.cgroupProcs.empty()) {
      const int fd = ::open(launch.cgroupProcs.c_str(), O_WRONLY);
      if (fd < 0 || ::write(fd, "0\n", 2) != 2) ::_exit(126);
      ::close(fd);
    }
    if (launch.softFileLimit != 0) {
      rlimit limit{};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = launch.softFileLimit;
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    }
    if (!launch.glibcTunables.empty()) ::setenv("GLIBC_TUNABLES", launch.glibcTunables.c_str(), 1);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
    ::execl(binary, binary, "-port", port, static_cast<char*>(nullptr));
    ::_exit(127);
  }

  int port_;
  pid_t pid_;
  mutable bool ended_ = false;
  mutable int status_ = 0;
};

}  // namespace bench

#endif  // BENCH_SERVER_CHILD_H_
