/*
 * Counts the bytes granted to connections against one capacity and queues, first come first
 * served, those that must wait. A Grant turns a wanted total into the difference it takes from or
 * returns to the budget. Enqueue and Release both run GrantWaiters under the lock, then post the
 * resumes it collected after unlocking.
 */
#include "platform/httpd/budget.h"

#include <algorithm>
#include <cassert>

#include "platform/os/memory.h"

namespace httpd {

std::size_t DefaultBudget() {
  return std::clamp(os::ProcessMemoryLimit() / 8, kMinBudget, kMaxBudget);
}

MemoryBudget::~MemoryBudget() { DropWaiters(); }

bool MemoryBudget::TryAcquire(std::size_t bytes, const void* holder) {
  locks::MutexLock lock(mu_);
  const bool overdraft = holder != nullptr && holder == overdraft_;
  // The overdraft holder skips the queue: made to wait, it might never release what the others
  // wait for.
  if (!overdraft && (!waiters_.empty() || !Fits(bytes))) {
    return false;
  }
  used_ += bytes;
  return true;
}

void MemoryBudget::Charge(std::size_t bytes) {
  locks::MutexLock lock(mu_);
  // May push used_ above the capacity; Fits then refuses everything until enough is released.
  used_ += bytes;
}

void MemoryBudget::Release(std::size_t bytes, const void* holder) {
  std::vector<std::unique_ptr<Resume>> ready;
  {
    locks::MutexLock lock(mu_);
    // A holder gives back no more than it was granted, all of which is in used_.
    assert(bytes <= used_);
    used_ -= bytes;
    if (holder != nullptr && holder == overdraft_) overdraft_ = nullptr;
    ready = GrantWaiters();
  }
  PostAll(std::move(ready));
}

void MemoryBudget::Enqueue(Waiter w) {
  std::vector<std::unique_ptr<Resume>> ready;
  {
    locks::MutexLock lock(mu_);
    // Must precede GrantWaiters, whose stuck test compares this sum with used_.
    waitingHeld_ += w.held;
    waiters_.push_back(std::move(w));
    // Memory released between the failed TryAcquire and this lock is picked up here, so the new
    // waiter can't miss it.
    ready = GrantWaiters();
  }
  PostAll(std::move(ready));
}

std::vector<std::unique_ptr<MemoryBudget::Resume>> MemoryBudget::GrantWaiters() {
  std::vector<std::unique_ptr<Resume>> ready;
  while (!waiters_.empty()) {
    Waiter& w = waiters_.front();
    const bool fits = Fits(w.bytes);
    // Every byte held belongs to a waiter: none would come back, so the oldest goes past the
    // budget, and alone.
    const bool stuck = used_ == waitingHeld_ && overdraft_ == nullptr;
    if (!fits && !stuck) break;
    // With capacity 100 and waiters holding 50, 30 and 20, used_ equals waitingHeld_: the first,
    // asking 30, takes used_ to 130 and leaves waitingHeld_ at 50, so the loop stops at the
    // second.
    if (!fits) overdraft_ = w.holder;
    used_ += w.bytes;
    waitingHeld_ -= w.held;
    ready.push_back(std::move(w.resume));
    waiters_.pop_front();
  }
  return ready;
}

void MemoryBudget::PostAll(std::vector<std::unique_ptr<Resume>> ready) {
  for (std::unique_ptr<Resume>& r : ready) r->Post();
}

void MemoryBudget::DropWaiters() {
  std::deque<Waiter> dropped;
  {
    locks::MutexLock lock(mu_);
    dropped.swap(waiters_);
    waitingHeld_ = 0;
    overdraft_ = nullptr;
  }
  // Destroyed here, outside the lock: a coroutine's frame may give back a grant as it goes.
}

std::size_t MemoryBudget::used() const {
  locks::MutexLock lock(mu_);
  return used_;
}

std::size_t MemoryBudget::waiting() const {
  locks::MutexLock lock(mu_);
  return waiters_.size();
}

asio::awaitable<void> Grant::GrowTo(std::size_t total, std::size_t alsoHeld) {
  if (total <= bytes_) co_return;
  // bytes_ changes only once the grant is made, so a wait that is dropped gives back just the old
  // amount.
  co_await budget_.Acquire(total - bytes_, bytes_ + alsoHeld, holder_);
  bytes_ = total;
}

bool Grant::TryGrowTo(std::size_t total) {
  if (total <= bytes_) return true;
  if (!budget_.TryAcquire(total - bytes_, holder_)) return false;
  bytes_ = total;
  return true;
}

void Grant::ChargeTo(std::size_t total) {
  if (total <= bytes_) return;
  budget_.Charge(total - bytes_);
  bytes_ = total;
}

void Grant::SetTo(std::size_t total) {
  if (total >= bytes_) {
    ChargeTo(total);
    return;
  }
  budget_.Release(bytes_ - total, holder_);
  bytes_ = total;
}

void Grant::Release() {
  if (bytes_ == 0) return;
  budget_.Release(bytes_, holder_);
  bytes_ = 0;
}

}  // namespace httpd
