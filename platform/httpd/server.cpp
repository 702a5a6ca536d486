#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include "platform/httpd/conn.h"
#include "platform/httpd/httpd.h"
#include "platform/httpd/limits.h"
#include "platform/locks/mutex.h"
#include "platform/os/cores.h"
#include "platform/os/socket.h"
#include "platform/timefmt/duration.h"

namespace httpd {
namespace {

using asio::ip::tcp;
using std::chrono::milliseconds;
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// The system's text for `ec` with its first letter in lower case, as error texts run on in a
// line ("accept4: too many open files").
std::string LowerText(const asio::error_code& ec) {
  std::string s = os::ErrorText(ec);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// A listening socket, the address as accept errors name it, and its port.
struct Listener {
  std::optional<tcp::acceptor> acceptor;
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
// the endpoint of the family that takes it.
struct ListenAddr {
  std::string host;
  tcp::endpoint endpoint;  // an empty host has the IPv6 one, falling back to IPv4
};

// A numeric address of either family; names and scoped IPv6 addresses ("fe80::1%eth0") are
// refused.
bool ParseHost(const std::string& host, asio::ip::address& out) {
  if (host.find('%') != std::string::npos) return false;
  asio::error_code ec;
  if (asio::ip::address_v4 v4 = asio::ip::make_address_v4(host, ec); !ec) {
    out = v4;
    return true;
  }
  asio::ip::address_v6 v6 = asio::ip::make_address_v6(host, ec);
  out = v6;
  return !ec;
}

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
  asio::ip::address host = asio::ip::address_v6::any();
  if (!a.host.empty() && !ParseHost(a.host, host)) {
    return "listen tcp: lookup " + a.host + ": no such host";
  }
  a.endpoint = tcp::endpoint(host, port);
  return "";
}

// Opens a socket of `a`'s family, binds it and listens; returns "" or the failure's text (after
// `prefix`). An empty host takes IPv4 alone where IPv6 is missing.
std::string BindAndListen(ListenAddr& a, const std::string& prefix, tcp::acceptor& acceptor) {
  asio::error_code ec;
  acceptor.open(a.endpoint.protocol(), ec);
  if (ec && a.host.empty() && os::FamilyMissing(ec)) {
    a.endpoint = tcp::endpoint(asio::ip::address_v4::any(), a.endpoint.port());
    acceptor.open(a.endpoint.protocol(), ec);
  }
  if (ec) return prefix + "socket: " + os::ErrorText(ec);
  const bool v6 = a.endpoint.address().is_v6();
  if (v6) acceptor.set_option(asio::ip::v6_only(false), ec);
  if (!ec) ec = os::PrepareListener(acceptor);
  if (ec) return prefix + "setsockopt: " + os::ErrorText(ec);
  acceptor.bind(a.endpoint, ec);
  if (ec) return prefix + "bind: " + os::ErrorText(ec);
  acceptor.listen(kListenBacklog, ec);
  if (ec) return prefix + "listen: " + os::ErrorText(ec);
  return "";
}

// Opens, binds and listens; returns "" or the failure's text. An empty host listens on every
// local address: one IPv6 socket that takes IPv4 too, or IPv4 alone where IPv6 is missing.
std::string Listen(const std::string& addr, asio::io_context& io, Listener& l) {
  ListenAddr a;
  if (std::string err = ParseListenAddr(addr, a); !err.empty()) return err;
  tcp::acceptor acceptor(io);
  if (std::string err = BindAndListen(a, "listen tcp " + addr + ": ", acceptor); !err.empty()) {
    return err;
  }
  asio::error_code ec;
  l.port = acceptor.local_endpoint(ec).port();
  const bool v6 = a.endpoint.address().is_v6();
  if (a.host.empty()) {
    l.bound = (v6 ? "[::]:" : "0.0.0.0:") + std::to_string(l.port);
  } else {
    l.bound = (v6 ? "[" + a.host + "]:" : a.host + ":") + std::to_string(l.port);
  }
  l.acceptor.emplace(std::move(acceptor));
  return "";
}

EngineResult Failed(std::string error) {
  return EngineResult{EngineResult::Kind::kFailed, std::move(error)};
}

}  // namespace

// One event loop: an io_context run by one thread, which serves every connection handed to it
// for the connection's whole life. Loops share no event machinery: each has its own reactor, its
// own queue of completions and its own lock over them. What crosses loops on the way of a
// request is the locks of what handlers share, and the memory budget, whose grants post a
// waiting connection back to its own loop.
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
        ec.category() == asio::error::get_system_category() ? LowerText(ec) : ec.message();
    return "accept tcp " + bound + ": accept4: " + text;
  }

  // The loop the next connection goes to: each in turn, so that connections, and with them the
  // load, spread evenly. One accept loop for all keeps one retry line per failed accept.
  asio::io_context& NextLoop() {
    asio::io_context& io = loops[nextLoop]->io;
    nextLoop = (nextLoop + 1) % loops.size();
    return io;
  }

  // The listener Start has open; only for the thread that runs acceptIo (see `listener`).
  tcp::acceptor& OpenListener() {
    locks::MutexLock lock(mu);
    return *listener;
  }

  asio::awaitable<EngineResult> AcceptLoop() {
    tcp::acceptor& acceptor = OpenListener();
    milliseconds pause{0};
    asio::steady_timer timer(acceptIo);
    while (true) {
      auto [ec, socket] = co_await acceptor.async_accept(NextLoop(), kTuple);
      if (ec) {
        if (shared->closing.load()) co_return EngineResult{};
        if (!os::TemporaryAcceptError(ec)) co_return Failed(AcceptErrorText(ec));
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
  // so that Start returns.
  void BeginClosing() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    shared->closing = true;
    if (listener != nullptr) {
      asio::post(acceptIo, [l = listener] {
        asio::error_code ec;
        l->close(ec);
      });
    }
  }

  // Start's listener is open from now (or, with null, no longer): a stop closes it.
  void SetListener(tcp::acceptor* l) {
    locks::MutexLock lock(mu);
    listener = l;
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

  // Begins closing, and waits until Start, if it runs, has returned. This and the next two run
  // from destructors, which the lock analysis passes over: as functions, they are checked.
  void CloseAndAwaitStart() {
    locks::MutexLock lock(mu);
    BeginClosing();
    while (running) startEnded.Wait(mu);
  }

  // Start returns: a destructor waiting for that may go on.
  void MarkStartEnded() {
    locks::MutexLock lock(mu);
    running = false;
    startEnded.SignalAll();
  }

  // Keeps `impl` until the process ends: Stop gave up waiting, so handlers may still be running
  // on its loops, and nothing they touch may be freed under them.
  static void KeepForever(std::unique_ptr<Impl> impl) {
    struct Kept {
      locks::Mutex mu;
      std::vector<std::unique_ptr<Impl>> impls ABSL_GUARDED_BY(mu);
    };
    static Kept* kept = new Kept();  // never freed, on purpose
    locks::MutexLock lock(kept->mu);
    kept->impls.push_back(std::move(impl));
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
  std::string bound;                         // the listening address as accept errors name it
  std::atomic<std::uint16_t> port{0};
  std::atomic<bool> abandoned{false};  // Stop gave up waiting: handlers may still run

  locks::Mutex mu;
  locks::CondVar startEnded;  // signalled when running turns false
  bool started ABSL_GUARDED_BY(mu) = false;
  bool running ABSL_GUARDED_BY(mu) = false;  // Start has not returned yet
  // The listening socket while Start serves, else null. It is a local of Start's, and only the
  // thread that runs acceptIo, Start's own, touches it: the accept loop, and the close that a
  // stop posts there. A close posted once acceptIo has stopped never runs.
  tcp::acceptor* listener ABSL_GUARDED_BY(mu) = nullptr;
};

Engine::Engine(EngineOptions options, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

Engine::~Engine() {
  Impl& s = *impl_;
  s.CloseAndAwaitStart();
  s.StopLoops();
  if (s.abandoned.load()) {
    // Handlers may still be running on the loops: the process is about to end, and nothing
    // they touch may be freed under them.
    for (const std::unique_ptr<Loop>& loop : s.loops) {
      if (loop->thread.joinable()) loop->thread.detach();
    }
    Impl::KeepForever(std::move(impl_));
    return;
  }
  for (const std::unique_ptr<Loop>& loop : s.loops) {
    if (loop->thread.joinable()) loop->thread.join();
  }
  // Connections still waiting for memory end with the loops, like every other waiting one.
  s.shared->budget.DropWaiters();
}

EngineResult Engine::Start() {
  Impl& s = *impl_;
  {
    locks::MutexLock lock(s.mu);
    if (s.started || s.shared->closing.load()) return EngineResult{};
    s.started = true;
    s.running = true;
  }
  struct EndStart {
    Impl& s;
    ~EndStart() { s.MarkStartEnded(); }
  } endStart{s};

  Listener l;
  if (std::string err = Listen(s.options.addr, s.acceptIo, l); !err.empty()) {
    return Failed(std::move(err));
  }
  {
    locks::MutexLock lock(s.mu);
    if (s.shared->closing.load()) return EngineResult{};
    s.listener = &*l.acceptor;
  }
  struct EndListening {
    Impl& s;
    ~EndListening() { s.SetListener(nullptr); }
  } endListening{s};
  s.bound = l.bound;
  s.port = l.port;
  try {
    s.StartLoops();
  } catch (...) {
    // A thread the system would not make; those made already end with the engine.
    return Failed("http: serving threads failed to start: " +
                  ExceptionText(std::current_exception()));
  }

  EngineResult result;
  asio::co_spawn(s.acceptIo, s.AcceptLoop(), [&result](std::exception_ptr e, EngineResult r) {
    result = e ? Failed("http: accept loop failed: " + ExceptionText(e)) : std::move(r);
  });
  try {
    s.acceptIo.run();
  } catch (...) {
    // Whatever a handler on the accept loop threw, of a standard type or not.
    result = Failed("http: accept loop failed: " + ExceptionText(std::current_exception()));
  }
  return result;
}

std::uint16_t Engine::port() const { return impl_->port.load(); }

EngineResult Engine::Stop(std::chrono::steady_clock::time_point deadline) {
  Impl& s = *impl_;
  {
    locks::MutexLock lock(s.mu);
    s.BeginClosing();
  }
  std::minstd_rand rng(std::random_device{}());
  std::chrono::nanoseconds pause = kFirstPollPause;
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    if (s.shared->registry.CloseIdle(now) == 0) return EngineResult{};
    std::uniform_int_distribution<std::int64_t> tenth(0, pause.count() / 10);
    const std::chrono::nanoseconds wait = pause + std::chrono::nanoseconds(tenth(rng));
    pause = std::min<std::chrono::nanoseconds>(pause * 2, kMaxPollPause);
    if (now + wait >= deadline) {
      std::this_thread::sleep_until(deadline);
      s.abandoned = true;
      return EngineResult{EngineResult::Kind::kDeadlineExceeded, "context deadline exceeded"};
    }
    std::this_thread::sleep_for(wait);
  }
}

}  // namespace httpd
