#include <malloc.h>

#include "platform/os/memory.h"

namespace os {

void ReturnFreeMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace os
