/*
 * Reads both descriptor limits, then writes them back with the soft one raised.
 */
#include <sys/resource.h>

#include "platform/os/descriptors.h"

namespace os {

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  // Unprivileged processes can go no higher.
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace os
