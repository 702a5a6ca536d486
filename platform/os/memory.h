// The memory the process may use, and its heap as the system sees it.
#ifndef PLATFORM_OS_MEMORY_H_
#define PLATFORM_OS_MEMORY_H_

#include <cstddef>

namespace os {

// The memory the process may use, in bytes: on Linux the tightest memory limit of its cgroup (v2
// or v1) and their parents where one is set, on Windows that of its job; else the machine's
// physical memory. 0 when none can be read. Safe from any thread; it reads the system each call.
std::size_t ProcessMemoryLimit();

// Hands memory that the heap holds free back to the system, where the C library can (glibc's
// malloc_trim; elsewhere nothing): freed blocks otherwise stay the process's, and it would stay
// as large as its busiest moment. Safe from any thread; it takes the heap's locks for a while.
void ReturnFreeMemory();

// Has each block of at least `bytes` mapped from the system on its own and given back to it as
// soon as it is freed (glibc: a fixed mmap threshold, which also keeps glibc from raising the
// threshold after such a block is freed and then serving later ones from the heap, where they
// stay the process's; elsewhere nothing, as the C runtime's heap returns large regions by
// itself). So the memory a crowd of long answers took goes back as they end, whatever the heap
// holds around it. Call at start, before the threads.
void MapLargeBlocksApart(std::size_t bytes);

}  // namespace os

#endif  // PLATFORM_OS_MEMORY_H_
