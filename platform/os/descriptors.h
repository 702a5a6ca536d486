// The process's limit of open descriptors.
#ifndef PLATFORM_OS_DESCRIPTORS_H_
#define PLATFORM_OS_DESCRIPTORS_H_

namespace os {

// Raises the soft limit of open descriptors to the hard one (RLIMIT_NOFILE), as a server that
// keeps every connection for as long as its peer wants must: a service manager's default soft
// limit (1024) would leave clients past it waiting in the listen queue. Silent: where it fails,
// the limit stays as it was. Windows has no such limit on sockets: there it does nothing.
// REQUIRES: called at start-up, before other threads open descriptors.
void RaiseDescriptorLimit();

}  // namespace os

#endif  // PLATFORM_OS_DESCRIPTORS_H_
