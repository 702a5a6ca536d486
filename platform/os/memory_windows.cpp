#include "platform/os/memory.h"

namespace os {

// The C runtime's heap gives whole free regions back by itself.
void ReturnFreeMemory() {}

}  // namespace os
