// How many cores the process may run on.
#ifndef PLATFORM_OS_CORES_H_
#define PLATFORM_OS_CORES_H_

namespace os {

// The cores in the process's affinity mask, which taskset, a container's CPU set or a Windows
// job may have narrowed below the machine's count; the machine's count where the mask can't be
// read, and at least 1. Safe from any thread.
unsigned UsableCores();

}  // namespace os

#endif  // PLATFORM_OS_CORES_H_
