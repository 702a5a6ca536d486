#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <utility>

// Asio after the standard headers: its configuration reads what they define.
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/httpd/conn.h"
#include "platform/httpd/httpd.h"
#include "platform/os/cores.h"
#include "platform/timefmt/duration.h"

namespace httpd {
namespace {

using asio::ip::tcp;
using std::chrono::milliseconds;
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

constexpr int kBacklog = 65535;  // the system caps it at its own maximum
constexpr milliseconds kFirstAcceptPause{5};
constexpr milliseconds kMaxAcceptPause{1000};
constexpr milliseconds kFirstPollPause{1};
constexpr milliseconds kMaxPollPause{500};

// The system's text for `err` with its first letter in lower case, as error texts run on in a
// line ("accept4: too many open files").
std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// A descriptor that closes when it goes: each way out of setting up a socket closes it.
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedFd(OwnedFd&& o) noexcept : fd_(o.release()) {}
  OwnedFd& operator=(OwnedFd&& o) noexcept {
    if (this != &o) {
      OwnedFd gone(std::move(*this));
      fd_ = o.release();
    }
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // The descriptor, no longer closed here.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A listening socket: its descriptor, the address as accept errors name it, and its port.
struct Listener {
  OwnedFd fd;
  bool v6 = false;
  std::string bound;
  std::uint16_t port = 0;
};

bool ParsePort(std::string_view s, std::uint16_t& port) {
  if (s.empty()) {
    port = 0;
    return true;
  }
  if (s.size() > 5 ||
      !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const int v = std::stoi(std::string(s));
  if (v > 65535) return false;
  port = static_cast<std::uint16_t>(v);
  return true;
}

// Where to listen: the host as written (without brackets; empty for every local address), and
// the socket address of each family that may take it.
struct ListenAddr {
  std::string host;
  bool v6 = true;  // a6 is the address (else a4); an empty host has both
  sockaddr_in6 a6{};
  sockaddr_in a4{};
};

// Reads "host:port"; returns "" or the failure's text.
std::string ParseListenAddr(const std::string& addr, ListenAddr& a) {
  const std::size_t colon = addr.rfind(':');
  if (colon == std::string::npos)
    return "listen tcp: address " + addr + ": missing port in address";
  a.host = addr.substr(0, colon);
  const std::string portText = addr.substr(colon + 1);
  std::uint16_t port = 0;
  if (!ParsePort(portText, port)) return "listen tcp: address " + portText + ": invalid port";
  if (a.host.size() >= 2 && a.host.front() == '[' && a.host.back() == ']') {
    a.host = a.host.substr(1, a.host.size() - 2);
  }
  a.a6.sin6_family = AF_INET6;
  a.a6.sin6_port = htons(port);
  a.a4.sin_family = AF_INET;
  a.a4.sin_port = htons(port);
  a.v6 = true;
  if (a.host.empty()) {
    a.a6.sin6_addr = in6addr_any;
    a.a4.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (inet_pton(AF_INET, a.host.c_str(), &a.a4.sin_addr) == 1) {
    a.v6 = false;
  } else if (inet_pton(AF_INET6, a.host.c_str(), &a.a6.sin6_addr) != 1) {
    return "listen tcp: lookup " + a.host + ": no such host";
  }
  return "";
}

// Binds a socket of `a`'s family to it and listens; returns "" or the failure's text (after
// `prefix`). An empty host takes IPv4 alone where IPv6 is missing.
std::string BindAndListen(ListenAddr& a, const std::string& prefix, OwnedFd& fd) {
  if (a.v6) fd = OwnedFd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid() && a.v6 && a.host.empty() &&
      (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) {
    a.v6 = false;
  }
  if (!a.v6) fd = OwnedFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return prefix + "socket: " + std::strerror(errno);

  const int on = 1, off = 0;
  if (a.v6 && ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
    return prefix + "setsockopt: " + std::strerror(errno);
  }
  // Address reuse lets a restarted server bind past connections still closing; it never lets
  // two servers listen on one port (that would take SO_REUSEPORT, which stays off).
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return prefix + "setsockopt: " + std::strerror(errno);
  }
  const int rc = a.v6 ? ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a.a6), sizeof a.a6)
                      : ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a.a4), sizeof a.a4);
  if (rc != 0) return prefix + "bind: " + std::strerror(errno);
  if (::listen(fd.get(), kBacklog) != 0) return prefix + "listen: " + std::strerror(errno);
  return "";
}

// Opens, binds and listens; returns "" or the failure's text. An empty host listens on every
// local address: one IPv6 socket that takes IPv4 too, or IPv4 alone where IPv6 is missing.
std::string Listen(const std::string& addr, Listener& l) {
  ListenAddr a;
  if (std::string err = ParseListenAddr(addr, a); !err.empty()) return err;
  OwnedFd fd;
  if (std::string err = BindAndListen(a, "listen tcp " + addr + ": ", fd); !err.empty()) {
    return err;
  }
  sockaddr_storage got{};
  socklen_t len = sizeof got;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&got), &len);
  l.port = ntohs(a.v6 ? reinterpret_cast<const sockaddr_in6*>(&got)->sin6_port
                      : reinterpret_cast<const sockaddr_in*>(&got)->sin_port);
  l.fd = std::move(fd);
  l.v6 = a.v6;
  if (a.host.empty()) {
    l.bound = (a.v6 ? "[::]:" : "0.0.0.0:") + std::to_string(l.port);
  } else {
    l.bound = (a.v6 ? "[" + a.host + "]:" : a.host + ":") + std::to_string(l.port);
  }
  return "";
}

// Failures of accept that pass: out of descriptors or memory, or a connection gone before it
// was taken. Accepting goes on after a pause.
bool Temporary(const asio::error_code& ec) {
  if (ec.category() != asio::error::get_system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ECONNABORTED:
    case EINTR:
    case EAGAIN:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

}  // namespace

// One event loop: an io_context run by one thread, which serves every connection handed to it
// for the connection's whole life. Loops share nothing on the way of a request: each has its own
// reactor, its own queue of completions and its own lock over them, and a thread never waits
// for or wakes another one's loop.
struct Loop {
  // The hint says one thread runs the loop: completions then go on a queue of that thread's
  // own, and nothing wakes another thread for them.
  asio::io_context io{1};
  // Makes the loop's reactor now: accepting a connection into the loop must not be its first
  // use, which needs descriptors of its own just when they may have run out.
  asio::steady_timer reactor{io};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread;
};

struct Engine::Impl {
  Impl(EngineOptions o, Handler handler)
      : options(std::move(o)),
        // More loops than usable cores only take turns on the same cores.
        loopCount(options.threads != 0 ? options.threads : os::UsableCores()) {
    shared = std::make_shared<EngineShared>(options.memoryBudget);
    shared->handler = std::move(handler);
    shared->errorLog = std::move(options.errorLog);
    for (unsigned i = 0; i < loopCount; ++i) loops.push_back(std::make_unique<Loop>());
  }

  std::string AcceptErrorText(const asio::error_code& ec) const {
    const std::string text =
        ec.category() == asio::error::get_system_category() ? ErrnoText(ec.value()) : ec.message();
    return "accept tcp " + bound + ": accept4: " + text;
  }

  // The loop the next connection goes to: each in turn, so that connections, and with them the
  // load, spread evenly. One accept loop for all keeps one retry line per failed accept.
  asio::io_context& NextLoop() {
    asio::io_context& io = loops[nextLoop]->io;
    nextLoop = (nextLoop + 1) % loops.size();
    return io;
  }

  asio::awaitable<std::string> AcceptLoop() {
    milliseconds pause{0};
    asio::steady_timer timer(acceptIo);
    while (true) {
      auto [ec, socket] = co_await acceptor->async_accept(NextLoop(), kTuple);
      if (ec) {
        if (shared->closing.load()) co_return std::string(kErrServerClosed);
        if (!Temporary(ec)) co_return AcceptErrorText(ec);
        pause = pause.count() == 0 ? kFirstAcceptPause : std::min(pause * 2, kMaxAcceptPause);
        if (shared->errorLog) {
          shared->errorLog("http: Accept error: " + AcceptErrorText(ec) + "; retrying in " +
                           timefmt::FormatDuration(pause));
        }
        timer.expires_after(pause);
        co_await timer.async_wait(kTuple);
        continue;
      }
      pause = milliseconds{0};
      SpawnConnection(tcp::socket(std::move(socket)), shared);
    }
  }

  // Answers carry "Connection: close" from now on, and the listener closes on its own thread,
  // so that Start returns. REQUIRES: mu is held.
  void BeginClosing() {
    shared->closing = true;
    if (acceptor) {
      asio::post(acceptIo, [this] {
        asio::error_code ec;
        acceptor->close(ec);
      });
    }
  }

  void StartLoops() {
    for (const std::unique_ptr<Loop>& loop : loops) {
      loop->thread = std::thread([this, &io = loop->io] {
        // A failure that escapes the loop's work is reported; the thread goes on serving.
        while (true) {
          try {
            io.run();
            return;
          } catch (...) {
            ReportException(*shared,
                            "http: serving thread caught an exception: ", std::current_exception());
          }
        }
      });
    }
  }

  // Lets every loop end: its thread returns once the loop's current work is done.
  void StopLoops() {
    for (const std::unique_ptr<Loop>& loop : loops) {
      loop->work.reset();
      loop->io.stop();
    }
  }

  EngineOptions options;
  std::shared_ptr<EngineShared> shared;
  asio::io_context acceptIo{1};
  unsigned loopCount;
  std::vector<std::unique_ptr<Loop>> loops;  // loopCount of them, each run by its own thread
  std::size_t nextLoop = 0;                  // used on acceptIo only
  std::optional<tcp::acceptor> acceptor;     // set under mu, used on acceptIo
  std::string bound;                         // the listening address as accept errors name it
  std::atomic<std::uint16_t> port{0};
  std::atomic<bool> abandoned{false};  // Stop gave up waiting: handlers may still run

  std::mutex mu;
  std::condition_variable startEnded;
  bool started = false;  // guarded by mu
  bool running = false;  // Start has not returned yet; guarded by mu
};

Engine::Engine(EngineOptions options, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

Engine::~Engine() {
  Impl& s = *impl_;
  {
    std::unique_lock<std::mutex> lock(s.mu);
    s.BeginClosing();
    s.startEnded.wait(lock, [&s] { return !s.running; });
  }
  s.StopLoops();
  if (s.abandoned.load()) {
    // Handlers may still be running on the loops: the process is about to end, and nothing
    // they touch may be freed under them.
    for (const std::unique_ptr<Loop>& loop : s.loops) {
      if (loop->thread.joinable()) loop->thread.detach();
    }
    static std::mutex keptMu;
    static auto* kept = new std::vector<std::unique_ptr<Impl>>();  // never freed, on purpose
    std::lock_guard<std::mutex> lock(keptMu);
    kept->push_back(std::move(impl_));
    return;
  }
  for (const std::unique_ptr<Loop>& loop : s.loops) {
    if (loop->thread.joinable()) loop->thread.join();
  }
  // Connections still waiting for memory end with the loops, like every other waiting one.
  s.shared->budget.DropWaiters();
}

std::string Engine::Start() {
  Impl& s = *impl_;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.started || s.shared->closing.load()) return std::string(kErrServerClosed);
    s.started = true;
    s.running = true;
  }
  struct EndStart {
    Impl& s;
    ~EndStart() {
      std::lock_guard<std::mutex> lock(s.mu);
      s.running = false;
      s.startEnded.notify_all();
    }
  } endStart{s};

  Listener l;
  if (std::string err = Listen(s.options.addr, l); !err.empty()) return err;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.shared->closing.load()) return std::string(kErrServerClosed);
    s.acceptor.emplace(s.acceptIo);
    asio::error_code ec;
    s.acceptor->assign(l.v6 ? tcp::v6() : tcp::v4(), l.fd.get(), ec);
    if (ec) return "listen tcp " + s.options.addr + ": " + ec.message();
    l.fd.release();  // the acceptor's now
  }
  s.bound = l.bound;
  s.port = l.port;
  s.StartLoops();

  std::string result;
  asio::co_spawn(s.acceptIo, s.AcceptLoop(), [&result](std::exception_ptr e, std::string r) {
    result = e ? std::string("http: accept loop failed") : std::move(r);
  });
  try {
    s.acceptIo.run();
  } catch (const std::exception& e) {
    result = std::string("http: accept loop failed: ") + e.what();
  }
  return result;
}

std::uint16_t Engine::port() const { return impl_->port.load(); }

std::string Engine::Stop(std::chrono::steady_clock::time_point deadline) {
  Impl& s = *impl_;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.BeginClosing();
  }
  std::minstd_rand rng(std::random_device{}());
  std::chrono::nanoseconds pause = kFirstPollPause;
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    if (s.shared->registry.CloseIdle(now) == 0) return "";
    std::uniform_int_distribution<std::int64_t> tenth(0, pause.count() / 10);
    const std::chrono::nanoseconds wait = pause + std::chrono::nanoseconds(tenth(rng));
    pause = std::min<std::chrono::nanoseconds>(pause * 2, kMaxPollPause);
    if (now + wait >= deadline) {
      std::this_thread::sleep_until(deadline);
      s.abandoned = true;
      return std::string(kErrDeadlineExceeded);
    }
    std::this_thread::sleep_for(wait);
  }
}

}  // namespace httpd
