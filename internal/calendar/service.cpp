#include "internal/calendar/service.h"

#include <absl/container/btree_map.h>

#include <compare>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include "internal/calendar/service_internal.h"
#include "internal/calendar/title_internal.h"

namespace calendar {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

constexpr std::int64_t kMinID = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxID = std::numeric_limits<std::int64_t>::max();

std::int64_t dayNumber(sys_days date) { return date.time_since_epoch().count(); }

// Where an event sits in the store's order: by owner, then day, then ID. Every query is one
// range of this order, and the ID both makes the key unique and lists a day's events in order
// of creation.
struct EventKey {
  std::int64_t UserID;
  std::int64_t day;  // days since 1970-01-01
  std::int64_t ID;

  friend auto operator<=>(const EventKey&, const EventKey&) = default;
};

// What the store keeps per ID: enough to rebuild the event's EventKey.
struct Placement {
  std::int64_t UserID;
  std::int64_t day;
};

// A run of days, both ends included.
struct Period {
  sys_days first;
  sys_days last;
};

// Stored dates all lie in the years 0000-9999. A date more than a week outside them shares no
// day, week or month with a stored event; leaving such dates out also keeps the calendar
// arithmetic below in the range where it is exact.
constexpr sys_days kFirstStoredDay{std::chrono::year{0} / 1 / 1};
constexpr sys_days kLastStoredDay{std::chrono::year{9999} / 12 / 31};
bool nearStoredDays(sys_days date) {
  return date >= kFirstStoredDay - days{7} && date <= kLastStoredDay + days{7};
}

Period dayOf(sys_days date) { return {date, date}; }

// ISO weeks are whole Monday-to-Sunday runs, so two dates have the same ISO year and week
// number exactly when they have the same Monday.
Period isoWeekOf(sys_days date) {
  const sys_days monday = date - days{std::chrono::weekday{date}.iso_encoding() - 1};
  return {monday, monday + days{6}};
}

Period monthOf(sys_days date) {
  const std::chrono::year_month_day ymd{date};
  return {sys_days{ymd.year() / ymd.month() / 1},
          sys_days{ymd.year() / ymd.month() / std::chrono::last}};
}

Event eventAt(const EventKey& key, const StoredTitle& title) {
  return Event{.ID = key.ID,
               .UserID = key.UserID,
               .Date = sys_days{days{key.day}},
               .Title = std::string(title.view())};
}

class service final : public Service {
 public:
  explicit service(std::int64_t nextID) : nextID_(nextID) {}
  service(const service&) = delete;
  service& operator=(const service&) = delete;

  StoreResult<Event> CreateEvent(const CreateEventRequest& req) override;
  const StoreError* DeleteEvent(std::int64_t id) override;
  StoreResult<EventList> GetEventsForDay(std::int64_t userID, sys_days date) override {
    return eventsIn(userID, date, dayOf);
  }
  StoreResult<EventList> GetEventsForMonth(std::int64_t userID, sys_days date) override {
    return eventsIn(userID, date, monthOf);
  }
  StoreResult<EventList> GetEventsForWeek(std::int64_t userID, sys_days date) override {
    return eventsIn(userID, date, isoWeekOf);
  }
  StoreResult<Event> UpdateEvent(const UpdateEventRequest& req) override;

 private:
  StoreResult<EventList> eventsIn(std::int64_t userID, sys_days date, Period (*periodOf)(sys_days));
  void insertLocked(const EventKey& key, StoredTitle title);

  std::mutex mu_;
  // Every stored event, in EventKey order. The titles are kept here, so a query reads one range
  // of one tree and nothing else.
  absl::btree_map<EventKey, StoredTitle> events_;  // guarded by mu_
  // The owner and day of each stored ID, to find its entry in events_.
  absl::btree_map<std::int64_t, Placement> byID_;  // guarded by mu_
  // The ID the next event gets; 0 once kMaxID has been given and no ID is left.
  std::int64_t nextID_;  // guarded by mu_
};

StoreResult<Event> service::CreateEvent(const CreateEventRequest& req) {
  if (req.UserID == 0 || req.Title.empty() || req.Date.empty()) return {.err = &ErrInvalidInput};
  const std::optional<sys_days> date = ParseDate(req.Date);
  if (!date) return {.err = &ErrInvalidDate};
  Event created{.UserID = req.UserID, .Date = *date, .Title = req.Title};
  StoredTitle title(req.Title);

  std::lock_guard lock(mu_);
  if (nextID_ == 0) return {.err = &ErrStoreFull};
  created.ID = nextID_;
  insertLocked(EventKey{created.UserID, dayNumber(*date), created.ID}, std::move(title));
  nextID_ = created.ID == kMaxID ? 0 : created.ID + 1;
  return {.value = std::move(created)};
}

// If the second tree cannot take the event, the first gives it back, so that the two trees
// always hold the same events.
void service::insertLocked(const EventKey& key, StoredTitle title) {
  events_.emplace(key, std::move(title));
  try {
    byID_.emplace(key.ID, Placement{key.UserID, key.day});
  } catch (...) {
    events_.erase(key);
    throw;
  }
}

const StoreError* service::DeleteEvent(std::int64_t id) {
  std::lock_guard lock(mu_);
  const auto placed = byID_.find(id);
  if (placed == byID_.end()) return &ErrEventNotFound;
  events_.erase(EventKey{placed->second.UserID, placed->second.day, id});
  byID_.erase(placed);
  return nullptr;
}

StoreResult<Event> service::UpdateEvent(const UpdateEventRequest& req) {
  if (req.ID == 0) return {.err = &ErrInvalidInput};
  // Read before the lock; a refused date is reported only once the event is known to exist.
  const std::optional<sys_days> date = req.Date.empty() ? std::nullopt : ParseDate(req.Date);
  const bool dateRefused = !req.Date.empty() && !date;
  std::optional<StoredTitle> title;
  if (!req.Title.empty()) title.emplace(req.Title);

  std::lock_guard lock(mu_);
  const auto placed = byID_.find(req.ID);
  if (placed == byID_.end()) return {.err = &ErrEventNotFound};
  if (dateRefused) return {.err = &ErrInvalidDate};

  const EventKey from{placed->second.UserID, placed->second.day, req.ID};
  const EventKey to{from.UserID, date ? dayNumber(*date) : from.day, req.ID};
  const auto at = events_.find(from);
  Event updated = eventAt(to, title ? *title : at->second);
  if (to != from) {
    // Insert before erasing: if the insertion cannot allocate, the event stays where it was.
    events_.emplace(to, title ? std::move(*title) : StoredTitle(at->second));
    events_.erase(from);
    placed->second.day = to.day;
  } else if (title) {
    at->second = std::move(*title);
  }
  return {.value = std::move(updated)};
}

StoreResult<EventList> service::eventsIn(std::int64_t userID, sys_days date,
                                         Period (*periodOf)(sys_days)) {
  if (!nearStoredDays(date)) return {};
  const Period period = periodOf(date);
  const EventKey first{userID, dayNumber(period.first), kMinID};
  const EventKey last{userID, dayNumber(period.last), kMaxID};

  EventList found;
  std::lock_guard lock(mu_);
  for (auto it = events_.lower_bound(first); it != events_.end() && it->first <= last; ++it) {
    if (!found) found.emplace();
    found->push_back(eventAt(it->first, it->second));
  }
  return {.value = std::move(found)};
}

}  // namespace

std::shared_ptr<Service> NewService() { return std::make_shared<service>(1); }

std::shared_ptr<Service> NewServiceForTest(std::int64_t nextID) {
  return std::make_shared<service>(nextID);
}

}  // namespace calendar
