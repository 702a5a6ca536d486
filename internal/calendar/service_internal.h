// Ways into the store for this folder's tests only.
#ifndef INTERNAL_CALENDAR_SERVICE_INTERNAL_H_
#define INTERNAL_CALENDAR_SERVICE_INTERNAL_H_

#include <cstdint>
#include <memory>

#include "internal/calendar/service.h"

namespace calendar {

// An empty store whose first identifier is `nextID`, so that tests can reach the end of the
// identifier range. REQUIRES: nextID >= 1.
std::shared_ptr<Service> NewServiceForTest(std::int64_t nextID);

}  // namespace calendar

#endif  // INTERNAL_CALENDAR_SERVICE_INTERNAL_H_
