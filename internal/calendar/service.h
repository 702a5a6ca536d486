// Service is the event store: it keeps every event in memory, gives out identifiers and answers
// an owner's events for a day, an ISO week or a calendar month.
//
// The store is safe for concurrent use: every operation, the queries included, takes the
// store's one lock, and only for its work on the stored events and the counter; checking the
// request and reading its date happen before. Results never alias the store: each Event handed
// out is the caller's own copy, unaffected by later changes.
#ifndef INTERNAL_CALENDAR_SERVICE_H_
#define INTERNAL_CALENDAR_SERVICE_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "internal/calendar/models.h"

namespace calendar {

// The answer of a period query, in chronological order (by date, then by ID). nullopt when
// nothing matched, so that "no events" is written as null rather than as an empty list; a
// present list is never empty.
using EventList = std::optional<std::vector<Event>>;

// ErrStoreFull: every identifier up to INT64_MAX has been given out, so no event can be
// created any more. Not one of the errors clients are told about by name.
inline constexpr StoreError ErrStoreFull{"event store full"};

struct Service {
  virtual ~Service() = default;

  // Stores a new event with the next identifier and returns it.
  // Errors: ErrInvalidInput when UserID is 0 or Title or Date is empty (checked first),
  // ErrInvalidDate when Date is not in the date text form, ErrStoreFull when no identifier is
  // left. A refused creation stores nothing and uses no identifier.
  virtual StoreResult<Event> CreateEvent(CreateEventRequest req) = 0;

  // Removes the event `id`. Returns nullptr, or &ErrEventNotFound when no such event is stored
  // (0 and negative identifiers simply find nothing). Identifiers are never given out again.
  virtual const StoreError* DeleteEvent(std::int64_t id) = 0;

  // The events of `userID` on the day `date`. Never fails; any userID and date may be asked.
  virtual StoreResult<EventList> GetEventsForDay(std::int64_t userID,
                                                 std::chrono::sys_days date) = 0;

  // The events of `userID` in the calendar month (same year and month) of `date`. Never fails.
  virtual StoreResult<EventList> GetEventsForMonth(std::int64_t userID,
                                                   std::chrono::sys_days date) = 0;

  // The events of `userID` in the ISO 8601 week of `date`: Monday to Sunday, weeks numbered
  // within the ISO year whose week 1 holds its first Thursday. Never fails.
  virtual StoreResult<EventList> GetEventsForWeek(std::int64_t userID,
                                                  std::chrono::sys_days date) = 0;

  // Changes the date and/or title of the event req.ID (an empty field keeps the stored value;
  // the owner never changes) and returns the event as now stored.
  // Errors, in this order: ErrInvalidInput when req.ID is 0, ErrEventNotFound when no such
  // event is stored, ErrInvalidDate when Date is given but not in the date text form. A refused
  // update changes nothing.
  virtual StoreResult<Event> UpdateEvent(const UpdateEventRequest& req) = 0;
};

// An empty store whose first identifier is 1. The caller may share it among threads.
std::shared_ptr<Service> NewService();

}  // namespace calendar

#endif  // INTERNAL_CALENDAR_SERVICE_H_
