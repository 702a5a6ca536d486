#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>

#include "platform/os/memory.h"

namespace os {
namespace {

// The number a cgroup file holds, or 0 for "max", for a missing file or for anything else.
std::size_t ReadLimitFile(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text)) return 0;
  std::size_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return v;
}

// The smaller of two limits, where 0 is none.
std::size_t Tighter(std::size_t a, std::size_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

// The tightest memory limit of the cgroups the process is in and their parents, as far as they
// are visible at /sys/fs/cgroup; 0 when there is none.
std::size_t CgroupMemoryLimit() {
  std::ifstream self("/proc/self/cgroup");
  std::size_t limit = 0;
  std::string line;
  while (std::getline(self, line)) {
    // "ID:CONTROLLERS:PATH"; v2 has an empty controller list, v1 names "memory" among them.
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view controllers(line.data() + first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    std::string root, file;
    if (controllers.empty()) {
      root = "/sys/fs/cgroup";
      file = "/memory.max";
    } else if (controllers.find("memory") != std::string_view::npos) {
      root = "/sys/fs/cgroup/memory";
      file = "/memory.limit_in_bytes";
    } else {
      continue;
    }
    // The path and each of its parents: a limit set higher up holds as well.
    while (true) {
      limit = Tighter(limit, ReadLimitFile(root + path + file));
      if (path.empty() || path == "/") break;
      path.resize(path.rfind('/'));
    }
  }
  // cgroup v1 writes "no limit" as a huge number, near the largest page-aligned value.
  if (limit >= (std::numeric_limits<std::size_t>::max() >> 2)) limit = 0;
  return limit;
}

std::size_t PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize);
}

}  // namespace

std::size_t ProcessMemoryLimit() { return Tighter(CgroupMemoryLimit(), PhysicalMemory()); }

void ReturnFreeMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void MapLargeBlocksApart(std::size_t bytes) {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(std::min<std::size_t>(bytes, INT_MAX)));
#else
  (void)bytes;
#endif
}

}  // namespace os
