// Service is the event store: it keeps every event in memory, gives out identifiers and answers
// an owner's events for a day, an ISO week or a calendar month.
//
// The store is safe for concurrent use: every operation takes the store's one lock, and only for
// its work on the stored events and the counter; checking the request and reading its date
// happen before. Queries hold it shared, side by side; changes hold it alone, so a query sees
// every change before it and none after. Results never alias the store: each Event handed out
// is the caller's own copy, unaffected by later changes (a read's views aside, ReadEvents).
#ifndef INTERNAL_CALENDAR_SERVICE_H_
#define INTERNAL_CALENDAR_SERVICE_H_

#include <absl/functional/function_ref.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/calendar/models.h"

namespace calendar {

// The answer of a period query, in chronological order (by date, then by ID). nullopt when
// nothing matched, so that "no events" is written as null rather than as an empty list; a
// present list is never empty.
using EventList = std::optional<std::vector<Event>>;

// The periods a query may ask for: the day, the ISO 8601 week or the calendar month of a date.
enum class Period { kDay, kWeek, kMonth };

// EventView is a stored event as a read (Service::ReadEvents) sees it: Title views the store's
// own bytes, valid only until the read's callback returns.
struct EventView {
  std::int64_t ID = 0;
  std::int64_t UserID = 0;
  std::chrono::sys_days Date{};
  std::string_view Title;
  // Whether json::WrittenAsIs(Title), as the store found when it took the title; false also
  // means "not known".
  bool titleAsIs = false;
};

// EventRun is what a read found: the events of one owner in one period, in the order of the
// period queries. Valid only during the read's callback, which may walk it as often as it needs.
class EventRun {
 public:
  // How much a run holds: its events and the bytes of their titles.
  struct Size {
    std::size_t events = 0;
    std::size_t titleBytes = 0;
  };

  // Calls `f` for each event in order until `f` returns false; false when `f` stopped the walk.
  virtual bool ForEach(absl::FunctionRef<bool(const EventView&)> f) const = 0;

  // What the run holds, found without reading a title; the walk stops once it has counted
  // `atMost` events. This one walks ForEach; the store's own runs count in a tighter loop.
  virtual Size Measure(std::size_t atMost = SIZE_MAX) const;

 protected:
  ~EventRun() = default;
};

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

  // Calls `read` once with the events of `userID` in the `period` of `date`, the ones the
  // matching GetEventsFor* query finds, and holds the store's lock shared for the whole call:
  // what `read` sees is the store at one moment, with no copy made. Changes wait for the lock
  // meanwhile, so `read` does only what must see that moment, and never calls the store.
  virtual void ReadEvents(Period period, std::int64_t userID, std::chrono::sys_days date,
                          absl::FunctionRef<void(const EventRun&)> read) = 0;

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
