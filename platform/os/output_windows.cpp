#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "platform/os/output.h"

namespace os {

// WriteFile on the descriptor's handle: the C runtime's own write would translate line feeds
// on a descriptor in text mode, as standard output and standard error are at start.
bool WriteAll(int fd, std::string_view bytes) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) return false;
  while (!bytes.empty()) {
    const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), UINT32_MAX));
    DWORD n = 0;
    if (!WriteFile(handle, bytes.data(), size, &n, nullptr) || n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

}  // namespace os
