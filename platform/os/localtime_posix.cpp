/*
 * Converts with localtime_r, which returns null when the year overflows tm_year.
 */
#include "platform/os/localtime.h"

namespace os {

bool LocalTime(std::time_t t, std::tm& out) { return localtime_r(&t, &out) != nullptr; }

}  // namespace os
