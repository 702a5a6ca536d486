// Mutex is std::mutex that clang's thread-safety analysis knows (libstdc++'s own carries no
// attributes), and MutexLock holds one for a scope, as std::lock_guard does. With them, a field
// marked ABSL_GUARDED_BY(mu_) and a function marked ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) are
// checked at compile time to be used only with mu_ held (clang with -Wthread-safety; other
// compilers build the same code without the check). The attributes are Abseil's macros, which
// Abseil's containers bring in anyway.
//
// Both cost what std::mutex and std::lock_guard cost: the calls are inline and forward.
//
// CondVar is a condition variable for a Mutex, where std::condition_variable takes a
// std::unique_lock: Wait gives the Mutex up while it sleeps and holds it again when it returns,
// so the analysis takes the lock as held throughout.
//
// SharedMutex is a lock that many may hold at once in shared mode, or one alone; ReaderLock and
// WriterLock hold it for a scope. Taking it shared while nobody holds it alone is one atomic
// step on its word, and never a system call. Those that wait for it sleep on its word through
// WaitWhileEqual and WakeAll, below.
#ifndef PLATFORM_LOCKS_MUTEX_H_
#define PLATFORM_LOCKS_MUTEX_H_

#include <absl/base/thread_annotations.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace locks {

class CondVar;

class ABSL_LOCKABLE Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { mu_.lock(); }
  void Unlock() ABSL_UNLOCK_FUNCTION() { mu_.unlock(); }

 private:
  std::mutex mu_;
  friend class CondVar;  // waits on the lock itself
};

class ABSL_SCOPED_LOCKABLE MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ABSL_EXCLUSIVE_LOCK_FUNCTION(mu) : mu_(mu) { mu_.Lock(); }
  ~MutexLock() ABSL_UNLOCK_FUNCTION() { mu_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Gives `mu` up, sleeps until woken, and holds `mu` again before it returns. A wait may also
  // end without a Signal: wait in a loop over the condition.
  void Wait(Mutex& mu) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  // Wakes one waiter, or all of them; the caller may hold the Mutex or not.
  void Signal();
  void SignalAll();

 private:
  std::condition_variable cv_;
};

inline void CondVar::Wait(Mutex& mu) {
  // The caller's MutexLock holds the std::mutex; the std::unique_lock only lends it to the wait.
  std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
  cv_.wait(lock);
  lock.release();
}
inline void CondVar::Signal() { cv_.notify_one(); }
inline void CondVar::SignalAll() { cv_.notify_all(); }

// Sleeps while `word` holds `old`, and returns once it holds another value: what
// std::atomic's wait does, as long as each change that a sleeper must see is followed by a
// WakeAll of the word. On Windows the sleep is the system's own wait on the word (WaitOnAddress,
// in mutex_windows.cpp). MinGW's std::atomic wait (GCC 12) has no such call beneath it: it
// checks a counter of its runtime's, then sleeps on a condition variable, and its wake bumps
// the counter and wakes without taking the mutex that the sleeper holds in between, so a wake
// that comes then is lost and the sleeper sleeps for ever. Under Wine two threads handing a
// turn back and forth through it hung in 2 runs of 3 (100,000 turns each); a std::latch of four
// threads in 4 runs of 64 (300 latches each); this lock on it, in 1 run of 10 of its test.
void WaitWhileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t old);
// Wakes every thread that sleeps in WaitWhileEqual on `word`.
void WakeAll(std::atomic<std::uint32_t>& word);

#if !defined(_WIN32)
inline void WaitWhileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t old) {
  word.wait(old);
}
inline void WakeAll(std::atomic<std::uint32_t>& word) { word.notify_all(); }
#endif

// Writers first: once one waits, new shared holders wait behind it, so that a steady stream of
// them can't keep it out for ever. Holders that wait sleep (WaitWhileEqual), they don't spin.
class ABSL_LOCKABLE SharedMutex {
 public:
  constexpr SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void Lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() {
    std::uint32_t s = state_.load(std::memory_order_relaxed);
    while ((s & kWriter) != 0 || !state_.compare_exchange_weak(s, s | kWriter)) {
      if ((s & kWriter) != 0) {
        WaitWhileEqual(state_, s);
        s = state_.load(std::memory_order_relaxed);
      }
    }
    // The writer's bit is set: no new shared holder comes in; wait for those inside to leave.
    for (s = state_.load(std::memory_order_acquire); s != kWriter;
         s = state_.load(std::memory_order_acquire)) {
      WaitWhileEqual(state_, s);
    }
  }
  void Unlock() ABSL_UNLOCK_FUNCTION() {
    state_.store(0, std::memory_order_release);
    WakeAll(state_);
  }

  void LockShared() ABSL_SHARED_LOCK_FUNCTION() {
    std::uint32_t s = state_.load(std::memory_order_relaxed);
    while ((s & kWriter) != 0 ||
           !state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire)) {
      if ((s & kWriter) != 0) {
        WaitWhileEqual(state_, s);
        s = state_.load(std::memory_order_relaxed);
      }
    }
  }
  void UnlockShared() ABSL_UNLOCK_FUNCTION() {
    // The last shared holder to leave wakes a writer waiting for it.
    if (state_.fetch_sub(1, std::memory_order_release) == kWriter + 1) WakeAll(state_);
  }

 private:
  static constexpr std::uint32_t kWriter = 1u << 31;
  // kWriter when a writer holds the lock or waits for it; below it, the shared holders' count.
  std::atomic<std::uint32_t> state_{0};
};

class ABSL_SCOPED_LOCKABLE ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) ABSL_SHARED_LOCK_FUNCTION(mu) : mu_(mu) { mu_.LockShared(); }
  ~ReaderLock() ABSL_UNLOCK_FUNCTION() { mu_.UnlockShared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

class ABSL_SCOPED_LOCKABLE WriterLock {
 public:
  explicit WriterLock(SharedMutex& mu) ABSL_EXCLUSIVE_LOCK_FUNCTION(mu) : mu_(mu) { mu_.Lock(); }
  ~WriterLock() ABSL_UNLOCK_FUNCTION() { mu_.Unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mu_;
};

}  // namespace locks

#endif  // PLATFORM_LOCKS_MUTEX_H_
