/*
 * Ends the process through _exit, whose status keeps eight bits: 256 reads as 0.
 */
#include <unistd.h>

#include "platform/os/end.h"

namespace os {

void EndProcess(int status) { _exit(status); }

}  // namespace os
