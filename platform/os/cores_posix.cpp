/*
 * Counts the cores in the calling thread's affinity mask, or else asks the standard library.
 */
#include <sched.h>

#include <algorithm>
#include <thread>

#include "platform/os/cores.h"

namespace os {

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // hardware_concurrency may return 0 when the count is unknown.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace os
