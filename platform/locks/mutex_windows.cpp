#include <windows.h>

#include "platform/locks/mutex.h"

namespace locks {

static_assert(sizeof(SRWLOCK) == sizeof(void*), "Mutex keeps the lock in one word");
static_assert(sizeof(CONDITION_VARIABLE) == sizeof(void*), "CondVar keeps its state in one word");

void Mutex::Lock() { AcquireSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&mu_)); }
void Mutex::Unlock() { ReleaseSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&mu_)); }

void CondVar::Wait(Mutex& mu) {
  // Without a time limit the wait fails never; it returns with the lock held exclusively again.
  SleepConditionVariableSRW(reinterpret_cast<CONDITION_VARIABLE*>(&cv_),
                            reinterpret_cast<SRWLOCK*>(&mu.mu_), INFINITE, 0);
}
void CondVar::Signal() { WakeConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(&cv_)); }
void CondVar::SignalAll() { WakeAllConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(&cv_)); }

}  // namespace locks
