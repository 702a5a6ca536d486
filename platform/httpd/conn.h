// The connection side of the server: the registry of open connections that a graceful stop
// polls, and the coroutine that serves one connection (read a head, run the handler, send the
// answer, again while the connection stays open).
//
// Threads: each connection runs on one of the server's loops (one thread each) for its whole
// life; the registry is shared by all of them and by Stop, under its one mutex, taken when a
// connection opens and closes (not per request). A connection's socket is only touched by its own
// coroutine, except that Stop may shut an idle one down through its descriptor, under the
// registry's mutex, which is also held while a connection closes its socket: a descriptor is never
// shut down after its close (and so never after it is reused). Private to the engine: what runs on
// it uses httpd.h only.
#ifndef PLATFORM_HTTPD_CONN_H_
#define PLATFORM_HTTPD_CONN_H_

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/httpd/budget.h"
#include "platform/httpd/httpd.h"
#include "platform/locks/mutex.h"
#include "platform/os/socket.h"

namespace httpd {

// Where a connection is in its life, as a graceful stop sees it.
enum class ConnState : std::uint8_t {
  kNew,      // no request head read yet
  kActive,   // a request is being served
  kIdle,     // between requests (or lingering before its close)
  kClosing,  // claimed by Stop, or closing by itself
};

struct ConnEntry {
  ConnEntry* prev = nullptr;  // guarded by the registry's mutex
  ConnEntry* next = nullptr;  // guarded by the registry's mutex
  os::NativeSocket fd = os::NativeSocket(-1);
  std::chrono::steady_clock::time_point opened;
  std::atomic<ConnState> state{ConnState::kNew};

  // Moves the connection from idle (or new) to active; false when Stop claimed it first.
  bool Activate();
  // Back to idle after an answer; a claimed connection stays claimed.
  void Idle();
};

class ConnRegistry {
 public:
  ConnRegistry();
  ConnRegistry(const ConnRegistry&) = delete;
  ConnRegistry& operator=(const ConnRegistry&) = delete;

  // Takes `e` out and runs `close` (which closes its socket), both under the lock.
  void Remove(ConnEntry* e, const std::function<void()>& close);
  // Shuts down the connections that are idle, and the new ones opened before `now` less
  // kStaleNewConnection, so their coroutines end; returns how many connections are left to
  // wait for.
  std::size_t CloseIdle(std::chrono::steady_clock::time_point now);

 private:
  friend class ConnPlace;
  // Counts a connection that is accepted but not added yet, so that a stop waits for it; Add
  // takes the place, Unreserve gives it back.
  void Reserve();
  void Unreserve();
  void Add(ConnEntry* e);

  locks::Mutex mu_;
  ConnEntry head_ ABSL_GUARDED_BY(mu_);  // sentinel of the list of open connections
  std::size_t reserved_ ABSL_GUARDED_BY(mu_) = 0;
  std::size_t count_ ABSL_GUARDED_BY(mu_) = 0;
  // The most connections open since memory was last handed back.
  std::size_t peak_ ABSL_GUARDED_BY(mu_) = 0;
};

// What all connections of a server share. Each connection holds a share of it, and a
// connection waiting for memory is held by the budget's queue in turn: that cycle keeps both
// alive until ~Engine drops the waiters (MemoryBudget::DropWaiters) after the loops stop.
struct EngineShared {
  // `budget`: the bytes of the memory budget (EngineOptions::memoryBudget, 0 for the default).
  explicit EngineShared(std::size_t budget) : budget(budget != 0 ? budget : DefaultBudget()) {}

  Handler handler;
  // The server's own reports (EngineOptions::errorLog); empty when not wanted.
  std::function<void(std::string_view)> errorLog;
  std::atomic<bool> closing{false};  // a stop has begun: no connection stays open
  ConnRegistry registry;
  // The memory requests in flight hold beyond their connections' allowances.
  MemoryBudget budget;
};

// A connection's place in its server's registry from the accept until the connection is added
// on its loop, so that a stop waits for a connection still on its way there. A place dropped
// before Add (the posted work that would make the connection never ran, its loop having
// stopped, or it failed first) is given back, so that a stop never waits for a connection that
// will not come. Moving it moves the place; a moved-from one holds none.
class ConnPlace {
 public:
  explicit ConnPlace(std::shared_ptr<EngineShared> shared);
  ConnPlace(ConnPlace&&) noexcept = default;
  ConnPlace& operator=(ConnPlace&&) = delete;
  ~ConnPlace();

  // The server whose registry holds the place; null once the place is taken or moved.
  const std::shared_ptr<EngineShared>& shared() const { return shared_; }
  // Adds `e` to the registry in this place, which is then taken. REQUIRES: a place is held.
  void Add(ConnEntry* e);

 private:
  std::shared_ptr<EngineShared> shared_;  // null once the place is taken or moved
};

// Registers and serves one accepted connection until it closes. `socket` belongs to the loop
// the coroutine runs on, which serves it to its end. The connection's state is made on that
// loop, not on the calling thread: memory the accepting thread keeps for good (the reactor's
// per-socket records) then isn't strewn between connections' blocks, so closed connections'
// memory can go back to the system.
void SpawnConnection(asio::ip::tcp::socket socket, std::shared_ptr<EngineShared> shared);

// The text of the exception `e`: its what(), or a word for one of no standard type.
std::string ExceptionText(std::exception_ptr e);

// Writes one line to `shared.errorLog` (when set): `what`, then the text of the exception `e`.
// For exceptions that escape the engine's own code, which end no more than what they escaped.
void ReportException(const EngineShared& shared, std::string_view what, std::exception_ptr e);

}  // namespace httpd

#endif  // PLATFORM_HTTPD_CONN_H_
