// MemoryBudget: the memory that requests in flight may hold beyond each connection's own small
// allowance, shared by all connections of one engine. A connection that needs more (a head that
// outgrows its allowance, a body whose reader keeps much of it, a long answer) asks the budget
// for a grant; when the budget is spent it waits, with its socket unread, until memory comes
// back, which TCP turns into back-pressure on its client. Nothing is refused and no answer
// changes: a request that gets its memory is served as it would be without the budget.
//
// Grants are served in arrival order. A grant may not fit while every byte held belongs to
// connections that are themselves waiting for more: nobody would then give memory back, so the
// oldest waiter is granted past the budget (and a grant larger than the whole budget is granted
// once nothing else is held). That holder is then the one overdraft: what else it asks for is
// granted at once, and no other goes past the budget until it gives a grant back. The
// overshoot is one request's need, which is bounded by what that request sends.
//
// A holder is named by an address of its own (its connection), the same for all its grants.
//
// Thread-safe: connections on any thread share one budget. A waiting connection resumes on its
// own executor.
// Private to the engine: what runs on it uses httpd.h only.
#ifndef PLATFORM_HTTPD_BUDGET_H_
#define PLATFORM_HTTPD_BUDGET_H_

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "platform/httpd/limits.h"
#include "platform/locks/mutex.h"

namespace httpd {

// The budget an engine gets when its options set none: an eighth of the memory the process may
// use (the cgroup's memory limit where one is set, else the machine's physical memory), at least
// kMinBudget and at most kMaxBudget (limits.h). The rest stays for the store, whose events are
// the users' data, and for what each connection holds of its own (kConnAllowance).
std::size_t DefaultBudget();

class MemoryBudget {
 public:
  explicit MemoryBudget(std::size_t capacity) : capacity_(capacity) {}
  ~MemoryBudget();
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Takes `bytes` at once when no one waits and they fit, or when `holder` is the overdraft;
  // false otherwise (nothing taken).
  bool TryAcquire(std::size_t bytes, const void* holder);

  // Takes `bytes` for `holder`, waiting in arrival order until they are granted. `held` is what
  // the holder already has of the budget and keeps while it waits (0 for a first grant).
  asio::awaitable<void> Acquire(std::size_t bytes, std::size_t held, const void* holder);

  // Takes `bytes` whether or not they fit, for memory already spent (an answer that has been
  // built): whoever waits then waits until it comes back.
  void Charge(std::size_t bytes);

  // Gives back `bytes` of what `holder` was granted, which ends its overdraft if it had one;
  // waiters whose grants now fit resume.
  void Release(std::size_t bytes, const void* holder);

  // Drops the waiters without granting them; for an engine whose threads have stopped.
  void DropWaiters();

  std::size_t capacity() const { return capacity_; }
  // What is granted now, and how many wait; for tests and reports.
  std::size_t used() const;
  std::size_t waiting() const;

 private:
  // A waiter's way back to its coroutine: posts the suspended coroutine to its own executor.
  class Resume {
   public:
    virtual ~Resume() = default;
    virtual void Post() = 0;
  };
  template <class Handler>
  class PostHandler final : public Resume {
   public:
    explicit PostHandler(Handler h) : h_(std::move(h)) {}
    void Post() override { asio::post(std::move(h_)); }

   private:
    Handler h_;
  };
  // A waiter's resume owns the suspended coroutine, and through it the connection, which owns a
  // share of the engine's state, which holds this budget: a cycle, so the waiter keeps the
  // budget alive and the budget keeps the waiter. Nothing breaks it but DropWaiters, which the
  // engine calls once its loops have stopped (~Engine); the destructor's call is for a budget
  // that is not part of such a cycle.
  struct Waiter {
    std::size_t bytes;
    std::size_t held;
    const void* holder;
    std::unique_ptr<Resume> resume;
  };

  void Enqueue(Waiter w);
  // Whether `bytes` more stay within the budget.
  bool Fits(std::size_t bytes) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return used_ <= capacity_ && bytes <= capacity_ - used_;
  }
  // Grants the waiters at the front whose grants fit (or must be forced); returns their resumes,
  // to be posted once the lock is released.
  std::vector<std::unique_ptr<Resume>> GrantWaiters() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  static void PostAll(std::vector<std::unique_ptr<Resume>> ready);

  const std::size_t capacity_;
  mutable locks::Mutex mu_;
  std::size_t used_ ABSL_GUARDED_BY(mu_) = 0;
  // What the waiters hold of used_ while they wait for more.
  std::size_t waitingHeld_ ABSL_GUARDED_BY(mu_) = 0;
  std::deque<Waiter> waiters_ ABSL_GUARDED_BY(mu_);
  // The holder granted past the budget, until it gives a grant back; null when none is.
  const void* overdraft_ ABSL_GUARDED_BY(mu_) = nullptr;
};

inline asio::awaitable<void> MemoryBudget::Acquire(std::size_t bytes, std::size_t held,
                                                   const void* holder) {
  if (TryAcquire(bytes, holder)) co_return;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [this, bytes, held, holder](auto handler) {
        Enqueue(Waiter{bytes, held, holder,
                       std::make_unique<PostHandler<decltype(handler)>>(std::move(handler))});
      },
      asio::use_awaitable);
}

// Grant is what one connection holds of a budget for one purpose; it gives it all back when it
// goes. `holder` names the connection, the same for all its grants.
class Grant {
 public:
  Grant(MemoryBudget& budget, const void* holder) : budget_(budget), holder_(holder) {}
  ~Grant() { Release(); }
  Grant(const Grant&) = delete;
  Grant& operator=(const Grant&) = delete;

  std::size_t bytes() const { return bytes_; }
  // Grows the grant to at least `total` bytes, waiting for the budget as it must; `alsoHeld` is
  // what the same holder keeps in other grants meanwhile.
  asio::awaitable<void> GrowTo(std::size_t total, std::size_t alsoHeld);
  // Grows the grant to at least `total` bytes when the budget has them at once; false (nothing
  // taken) when it would have to wait.
  bool TryGrowTo(std::size_t total);
  // Grows the grant to at least `total` bytes at once, past the budget if need be.
  void ChargeTo(std::size_t total);
  // Makes the grant exactly `total` bytes at once: what it held beyond them goes back, what it
  // lacks is charged past the budget if need be.
  void SetTo(std::size_t total);
  void Release();

 private:
  MemoryBudget& budget_;
  const void* holder_;
  std::size_t bytes_ = 0;
};

}  // namespace httpd

#endif  // PLATFORM_HTTPD_BUDGET_H_
