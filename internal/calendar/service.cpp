#include "internal/calendar/service.h"

#include <absl/container/btree_map.h>
#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <compare>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "internal/calendar/service_internal.h"
#include "internal/calendar/title_internal.h"
#include "platform/locks/mutex.h"

namespace calendar {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

constexpr std::int64_t kMinID = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxID = std::numeric_limits<std::int64_t>::max();

std::int64_t DayNumber(sys_days date) { return date.time_since_epoch().count(); }

// Where an event sits among its owner's events: by day, then ID, so that a period is one run
// and one day's events come in order of creation.
struct DayID {
  std::int64_t day;  // days since 1970-01-01
  std::int64_t ID;

  friend auto operator<=>(const DayID&, const DayID&) = default;
};

// What the store keeps per ID: enough to find the event among its owner's.
struct Placement {
  std::int64_t UserID;
  std::int64_t day;
};

// A run of days, both ends included.
struct DayRange {
  sys_days first;
  sys_days last;
};

// Stored dates all lie in the years 0000-9999. A date more than a week outside them shares no
// day, week or month with a stored event; leaving such dates out also keeps the calendar
// arithmetic below in the range where it is exact.
constexpr sys_days kFirstStoredDay{std::chrono::year{0} / 1 / 1};
constexpr sys_days kLastStoredDay{std::chrono::year{9999} / 12 / 31};
bool NearStoredDays(sys_days date) {
  return date >= kFirstStoredDay - days{7} && date <= kLastStoredDay + days{7};
}

DayRange DayOf(sys_days date) { return {date, date}; }

// ISO weeks are whole Monday-to-Sunday runs, so two dates have the same ISO year and week
// number exactly when they have the same Monday.
DayRange IsoWeekOf(sys_days date) {
  const sys_days monday = date - days{std::chrono::weekday{date}.iso_encoding() - 1};
  return {monday, monday + days{6}};
}

DayRange MonthOf(sys_days date) {
  const std::chrono::year_month_day ymd{date};
  return {sys_days{ymd.year() / ymd.month() / 1},
          sys_days{ymd.year() / ymd.month() / std::chrono::last}};
}

DayRange RangeOf(Period period, sys_days date) {
  switch (period) {
    case Period::kDay:
      return DayOf(date);
    case Period::kWeek:
      return IsoWeekOf(date);
    case Period::kMonth:
      return MonthOf(date);
  }
  return DayOf(date);
}

// One owner's events in DayID order. An owner with few events, the usual case, keeps them in one
// sorted vector: 40 bytes an event, one allocation per owner, searched in place. Past
// kMaxSorted events they move to a B-tree for good, so that no insertion or removal shifts more
// than kMaxSorted entries however many events one owner has. Either lives in place, in the
// owner's slot of the store's table: no pointer to follow, so a lookup has one cache miss less.
// Not synchronised.
class OwnerEvents {
 public:
  bool empty() const {
    const Tree* tree = std::get_if<Tree>(&events_);
    return tree ? tree->empty() : std::get<Sorted>(events_).empty();
  }

  // REQUIRES: no event with `key`.
  void insert(const DayID& key, StoredTitle title);
  // REQUIRES: an event with `key`.
  void erase(const DayID& key);
  // REQUIRES: an event with `key`.
  StoredTitle& titleAt(const DayID& key) {
    if (Tree* tree = std::get_if<Tree>(&events_)) return tree->find(key)->second;
    return LowerBound(std::get<Sorted>(events_), key)->title;
  }

  // Calls f(key, title) for each event on the days first..last, in DayID order, until f
  // returns false; false when f stopped the walk.
  template <class F>
  bool ForEachBetween(std::int64_t first, std::int64_t last, F f) {
    const DayID from{first, kMinID};
    if (Tree* tree = std::get_if<Tree>(&events_)) {
      for (auto it = tree->lower_bound(from); it != tree->end() && it->first.day <= last; ++it) {
        if (!f(it->first, it->second)) return false;
      }
      return true;
    }
    Sorted& sorted = std::get<Sorted>(events_);
    for (auto it = LowerBound(sorted, from); it != sorted.end() && it->key.day <= last; ++it) {
      if (!f(it->key, it->title)) return false;
    }
    return true;
  }

 private:
  static constexpr std::size_t kMaxSorted = 128;

  struct Entry {
    DayID key;
    StoredTitle title;
  };
  using Sorted = std::vector<Entry>;
  using Tree = absl::btree_map<DayID, StoredTitle>;

  static Sorted::iterator LowerBound(Sorted& sorted, const DayID& key) {
    return std::lower_bound(sorted.begin(), sorted.end(), key,
                            [](const Entry& e, const DayID& k) { return e.key < k; });
  }
  void MoveToTree();

  static_assert(std::is_nothrow_move_constructible_v<Tree>, "moveToTree relies on it");
  std::variant<Sorted, Tree> events_;
};

void OwnerEvents::insert(const DayID& key, StoredTitle title) {
  if (Sorted* sorted = std::get_if<Sorted>(&events_); sorted && sorted->size() == kMaxSorted) {
    MoveToTree();
  }
  if (Tree* tree = std::get_if<Tree>(&events_)) {
    tree->try_emplace(key, std::move(title));
    return;
  }
  Sorted& sorted = std::get<Sorted>(events_);
  // Growing by a quarter keeps the unused tail small; most owners never grow far.
  if (sorted.size() == sorted.capacity()) sorted.reserve(sorted.size() + sorted.size() / 4 + 1);
  sorted.insert(LowerBound(sorted, key), Entry{key, std::move(title)});
}

void OwnerEvents::erase(const DayID& key) {
  if (Tree* tree = std::get_if<Tree>(&events_)) {
    tree->erase(key);
    return;
  }
  Sorted& sorted = std::get<Sorted>(events_);
  sorted.erase(LowerBound(sorted, key));
  if (sorted.size() * 2 < sorted.capacity()) sorted.shrink_to_fit();
}

// Copies rather than moves the titles, so that if the tree cannot be built the vector is whole;
// moving the finished tree in cannot fail.
void OwnerEvents::MoveToTree() {
  Tree tree;
  for (const Entry& e : std::get<Sorted>(events_)) tree.emplace_hint(tree.end(), e.key, e.title);
  events_.emplace<Tree>(std::move(tree));
}

// One owner's events on a run of days, as a read walks them; no owner walks none.
class OwnerRun final : public EventRun {
 public:
  OwnerRun(OwnerEvents* events, std::int64_t userID, DayRange range)
      : events_(events),
        userID_(userID),
        first_(DayNumber(range.first)),
        last_(DayNumber(range.last)) {}

  bool ForEach(absl::FunctionRef<bool(const EventView&)> f) const override {
    if (events_ == nullptr) return true;
    return events_->ForEachBetween(first_, last_, [&](const DayID& key, const StoredTitle& title) {
      return f(EventView{key.ID, userID_, sys_days{days{key.day}}, title.view()});
    });
  }

 private:
  OwnerEvents* events_;
  std::int64_t userID_;
  std::int64_t first_;
  std::int64_t last_;
};

Event EventAt(std::int64_t userID, const DayID& key, const StoredTitle& title) {
  return Event{.ID = key.ID,
               .UserID = userID,
               .Date = sys_days{days{key.day}},
               .Title = std::string(title.view())};
}

class service final : public Service {
 public:
  explicit service(std::int64_t nextID) : nextID_(nextID) {}
  service(const service&) = delete;
  service& operator=(const service&) = delete;

  StoreResult<Event> CreateEvent(CreateEventRequest req) override;
  const StoreError* DeleteEvent(std::int64_t id) override;
  StoreResult<EventList> GetEventsForDay(std::int64_t userID, sys_days date) override {
    return EventsIn(Period::kDay, userID, date);
  }
  StoreResult<EventList> GetEventsForMonth(std::int64_t userID, sys_days date) override {
    return EventsIn(Period::kMonth, userID, date);
  }
  StoreResult<EventList> GetEventsForWeek(std::int64_t userID, sys_days date) override {
    return EventsIn(Period::kWeek, userID, date);
  }
  void ReadEvents(Period period, std::int64_t userID, sys_days date,
                  absl::FunctionRef<void(const EventRun&)> read) override;
  StoreResult<Event> UpdateEvent(const UpdateEventRequest& req) override;

 private:
  // The period's events copied out.
  StoreResult<EventList> EventsIn(Period period, std::int64_t userID, sys_days date);
  void InsertLocked(std::int64_t userID, const DayID& key, StoredTitle title)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  // Queries hold it shared, so that they go on side by side on every loop, a long answer's
  // build among them; changes hold it alone.
  locks::SharedMutex mu_;
  // Every stored event, by owner; the titles are kept here, so a query looks up one owner and
  // reads one run of its events. An owner whose last event is deleted is removed.
  absl::flat_hash_map<std::int64_t, OwnerEvents> owners_ ABSL_GUARDED_BY(mu_);
  // The owner and day of each stored ID, to find it in owners_. A B-tree rather than a hash
  // table: IDs arrive in order, so its nodes fill up and it never rehashes.
  absl::btree_map<std::int64_t, Placement> byID_ ABSL_GUARDED_BY(mu_);
  // The ID the next event gets; 0 once kMaxID has been given and no ID is left.
  std::int64_t nextID_ ABSL_GUARDED_BY(mu_);
};

StoreResult<Event> service::CreateEvent(CreateEventRequest req) {
  if (req.UserID == 0 || req.Title.empty() || req.Date.empty()) return {.err = &ErrInvalidInput};
  const std::optional<sys_days> date = ParseDate(req.Date);
  if (!date) return {.err = &ErrInvalidDate};
  StoredTitle title(req.Title);
  Event created{.UserID = req.UserID, .Date = *date, .Title = std::move(req.Title)};

  locks::WriterLock lock(mu_);
  if (nextID_ == 0) return {.err = &ErrStoreFull};
  created.ID = nextID_;
  InsertLocked(created.UserID, DayID{DayNumber(*date), created.ID}, std::move(title));
  nextID_ = created.ID == kMaxID ? 0 : created.ID + 1;
  return {.value = std::move(created)};
}

// Should byID_ fail to take the event, the owner gives it back, so that owners_ and byID_
// always hold the same events.
void service::InsertLocked(std::int64_t userID, const DayID& key, StoredTitle title) {
  OwnerEvents& mine = owners_[userID];
  mine.insert(key, std::move(title));
  try {
    // IDs only grow, so the new one goes last: the hint spares the walk down from the root.
    byID_.emplace_hint(byID_.end(), key.ID, Placement{userID, key.day});
  } catch (...) {
    mine.erase(key);
    throw;
  }
}

const StoreError* service::DeleteEvent(std::int64_t id) {
  locks::WriterLock lock(mu_);
  const auto placed = byID_.find(id);
  if (placed == byID_.end()) return &ErrEventNotFound;
  const auto owner = owners_.find(placed->second.UserID);
  owner->second.erase(DayID{placed->second.day, id});
  if (owner->second.empty()) owners_.erase(owner);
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

  locks::WriterLock lock(mu_);
  const auto placed = byID_.find(req.ID);
  if (placed == byID_.end()) return {.err = &ErrEventNotFound};
  if (dateRefused) return {.err = &ErrInvalidDate};

  const std::int64_t userID = placed->second.UserID;
  OwnerEvents& mine = owners_.find(userID)->second;
  const DayID from{placed->second.day, req.ID};
  const DayID to{date ? DayNumber(*date) : from.day, req.ID};
  StoredTitle& current = mine.titleAt(from);
  Event updated = EventAt(userID, to, title ? *title : current);
  if (to != from) {
    // Insert before erasing: if the insertion cannot allocate, the event stays where it was.
    // The title argument is made before the insertion can move `current`.
    mine.insert(to, title ? std::move(*title) : StoredTitle(current));
    mine.erase(from);
    placed->second.day = to.day;
  } else if (title) {
    current = std::move(*title);
  }
  return {.value = std::move(updated)};
}

void service::ReadEvents(Period period, std::int64_t userID, sys_days date,
                         absl::FunctionRef<void(const EventRun&)> read) {
  if (!NearStoredDays(date)) {
    read(OwnerRun(nullptr, userID, DayOf(date)));
    return;
  }
  const DayRange range = RangeOf(period, date);
  locks::ReaderLock lock(mu_);
  const auto owner = owners_.find(userID);
  read(OwnerRun(owner == owners_.end() ? nullptr : &owner->second, userID, range));
}

StoreResult<EventList> service::EventsIn(Period period, std::int64_t userID, sys_days date) {
  EventList found;
  ReadEvents(period, userID, date, [&found](const EventRun& run) {
    run.ForEach([&found](const EventView& e) {
      if (!found) found.emplace();
      found->push_back(
          Event{.ID = e.ID, .UserID = e.UserID, .Date = e.Date, .Title = std::string(e.Title)});
      return true;
    });
  });
  return {.value = std::move(found)};
}

}  // namespace

std::shared_ptr<Service> NewService() { return std::make_shared<service>(1); }

std::shared_ptr<Service> NewServiceForTest(std::int64_t nextID) {
  return std::make_shared<service>(nextID);
}

}  // namespace calendar
