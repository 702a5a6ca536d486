#include "platform/os/descriptors.h"

namespace os {

void RaiseDescriptorLimit() {}

}  // namespace os
