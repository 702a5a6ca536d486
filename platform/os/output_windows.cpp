#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "platform/os/output.h"

namespace os {

// A missing standard handle stays missing: WriteAll fails on it and the line is dropped. The
// handles the process opens later (sockets, its completion port) never get the C runtime's
// descriptors 0 to 2. Nor does Windows signal a write to a pipe whose reader has gone: the
// write fails.
void OpenClosedStandardStreams() {}

void IgnoreBrokenPipes() {}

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
