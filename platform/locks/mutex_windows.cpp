#include <windows.h>

#include "platform/locks/mutex.h"

namespace locks {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the system waits on the word itself");

// WaitOnAddress compares the word with `old` and sleeps in one step, so a WakeByAddressAll
// after a change can't pass between them. It may also return with the word unchanged: check
// again.
void WaitWhileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t old) {
  auto* address = const_cast<std::atomic<std::uint32_t>*>(&word);
  while (word.load() == old) WaitOnAddress(address, &old, sizeof old, INFINITE);
}

void WakeAll(std::atomic<std::uint32_t>& word) { WakeByAddressAll(&word); }

}  // namespace locks
