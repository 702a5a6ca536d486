#include <windows.h>

#include <algorithm>
#include <bitset>
#include <thread>

#include "platform/os/cores.h"

namespace os {

// The mask covers the process's processor group: up to 64 cores.
unsigned UsableCores() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    const auto count = std::bitset<sizeof process * 8>(process).count();
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace os
