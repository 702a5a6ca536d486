// Mutex is std::mutex that clang's thread-safety analysis knows (libstdc++'s own carries no
// attributes), and MutexLock holds one for a scope, as std::lock_guard does. With them, a field
// marked ABSL_GUARDED_BY(mu_) and a function marked ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) are
// checked at compile time to be used only with mu_ held (clang with -Wthread-safety; other
// compilers build the same code without the check). The attributes are Abseil's macros, which
// Abseil's containers bring in anyway.
//
// Both cost what std::mutex and std::lock_guard cost: the calls are inline and forward.
#ifndef PLATFORM_LOCKING_MUTEX_H_
#define PLATFORM_LOCKING_MUTEX_H_

#include <absl/base/thread_annotations.h>

#include <mutex>

namespace locking {

class ABSL_LOCKABLE Mutex {
 public:
  // constexpr, so that a Mutex can live in a constinit object.
  constexpr Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { mu_.lock(); }
  void Unlock() ABSL_UNLOCK_FUNCTION() { mu_.unlock(); }

 private:
  std::mutex mu_;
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

}  // namespace locking

#endif  // PLATFORM_LOCKING_MUTEX_H_
