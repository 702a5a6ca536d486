#include <windows.h>

#include "platform/os/memory.h"

namespace os {

// The machine's physical memory, or the limit of the job the process runs in where that is
// lower.
std::size_t ProcessMemoryLimit() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  std::size_t limit = GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
  if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job,
                                nullptr)) {
    const DWORD flags = job.BasicLimitInformation.LimitFlags;
    std::size_t jobLimit = 0;
    if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) jobLimit = job.ProcessMemoryLimit;
    if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) && (jobLimit == 0 || job.JobMemoryLimit < jobLimit)) {
      jobLimit = job.JobMemoryLimit;
    }
    if (jobLimit != 0 && (limit == 0 || jobLimit < limit)) limit = jobLimit;
  }
  return limit;
}

// The C runtime's heap gives whole free regions back by itself.
void ReturnFreeMemory() {}

void MapLargeBlocksApart(std::size_t) {}

}  // namespace os
