// The process's heap as the system sees it.
#ifndef PLATFORM_OS_MEMORY_H_
#define PLATFORM_OS_MEMORY_H_

namespace os {

// Hands memory that the heap holds free back to the system, where the C library can (glibc's
// malloc_trim; elsewhere nothing): freed blocks otherwise stay the process's, and it would stay
// as large as its busiest moment. Safe from any thread; it takes the heap's locks for a while.
void ReturnFreeMemory();

}  // namespace os

#endif  // PLATFORM_OS_MEMORY_H_
