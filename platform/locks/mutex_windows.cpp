#include <windows.h>

#include "platform/locks/mutex.h"

namespace locks {

static_assert(sizeof(SRWLOCK) == sizeof(void*), "Mutex keeps the lock in one word");

void Mutex::Lock() { AcquireSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&mu_)); }
void Mutex::Unlock() { ReleaseSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&mu_)); }

}  // namespace locks
