#include "internal/calendar/service.h"

#include <absl/container/btree_map.h>
#include <absl/container/btree_set.h>
#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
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

// One stored event as its owner keeps it, in 32 bytes: stored days all lie in the years
// 0000-9999, so the day fits 32 bits, and beside the 64-bit ID that leaves the title 20.
struct Entry {
  std::int64_t ID;
  std::int32_t day;
  // Not part of the order, so that a B-tree, which hands its entries out const, lets a title
  // change in place.
  mutable StoredTitle title;
};
static_assert(sizeof(Entry) == 32, "an entry is what one event costs its owner, titles aside");

DayID KeyOf(const Entry& e) { return {e.day, e.ID}; }

// REQUIRES: `day` is a stored day (years 0000-9999).
std::int32_t StoredDay(std::int64_t day) { return static_cast<std::int32_t>(day); }

// Orders entries by DayID, and finds them by one.
struct ByDayID {
  using is_transparent = void;
  bool operator()(const Entry& a, const Entry& b) const { return KeyOf(a) < KeyOf(b); }
  bool operator()(const Entry& a, const DayID& b) const { return KeyOf(a) < b; }
  bool operator()(const DayID& a, const Entry& b) const { return a < KeyOf(b); }
};

// One owner's events in DayID order. An owner with few events, the usual case, keeps them in one
// sorted array: 32 bytes an event, one allocation per owner, grown by an eighth so that little of
// it stands empty, and searched in place. Past kMaxSorted events they move to B-trees for good,
// so that no insertion or removal shifts more than kMaxSorted entries however many events one
// owner has. OwnerEvents itself is 16 bytes and lives in the owner's slot of the store's table:
// a lookup follows one pointer, to the events. Not synchronised.
class OwnerEvents {
 public:
  OwnerEvents() = default;
  OwnerEvents(OwnerEvents&& other) noexcept { Take(other); }
  OwnerEvents& operator=(OwnerEvents&& other) noexcept {
    if (this != &other) {
      Release();
      Take(other);
    }
    return *this;
  }
  ~OwnerEvents() { Release(); }

  bool empty() const { return InTree() ? events_.tree->byDay.empty() : size_ == 0; }

  // REQUIRES: no event with key.ID; key.day a stored day.
  void insert(const DayID& key, StoredTitle title);
  // REQUIRES: an event with `key`.
  void erase(const DayID& key);
  // Moves the event at `from` to `day`, with `title`. Should that need memory that cannot be
  // had, the event stays as it was. REQUIRES: an event with `from`; day a stored day other
  // than from.day.
  void Reschedule(const DayID& from, std::int64_t day, StoredTitle title);
  // REQUIRES: an event with ID `id`.
  std::int64_t DayOf(std::int64_t id) const;
  // REQUIRES: an event with `key`.
  StoredTitle& titleAt(const DayID& key) {
    if (InTree()) return events_.tree->byDay.find(key)->title;
    return LowerBound(key)->title;
  }

  // Calls f(key, title) for each event on the days first..last, in DayID order, until f
  // returns false; false when f stopped the walk.
  template <class F>
  bool ForEachBetween(std::int64_t first, std::int64_t last, F f) {
    const DayID from{first, kMinID};
    if (InTree()) {
      const auto& byDay = events_.tree->byDay;
      for (auto it = byDay.lower_bound(from); it != byDay.end() && it->day <= last; ++it) {
        if (!f(KeyOf(*it), it->title)) return false;
      }
      return true;
    }
    for (Entry* e = LowerBound(from); e != events_.sorted + size_ && e->day <= last; ++e) {
      if (!f(KeyOf(*e), e->title)) return false;
    }
    return true;
  }

 private:
  static constexpr std::uint32_t kMaxSorted = 128;
  static constexpr std::uint32_t kInTree = std::numeric_limits<std::uint32_t>::max();

  struct Tree {
    absl::btree_set<Entry, ByDayID> byDay;
    // The day of each event by ID, which the sorted array finds by looking through at most
    // kMaxSorted entries. It costs a creation here one more B-tree insertion, at the end, and
    // spares the store's index a day for every event (bench/RESULTS.md, "64 bytes an event").
    absl::btree_map<std::int64_t, std::int32_t> dayOf;
  };

  bool InTree() const { return capacity_ == kInTree; }
  Entry* LowerBound(const DayID& key) const {
    return std::lower_bound(events_.sorted, events_.sorted + size_, key, ByDayID{});
  }
  void InsertSorted(const DayID& key, StoredTitle title);
  void InsertInTree(const DayID& key, StoredTitle title);
  void EraseSorted(Entry* at);
  void Shrink();
  void MoveToTree();
  void Take(OwnerEvents& other);
  void Release();

  // The sorted array of size_ events in room for capacity_, or, once capacity_ is kInTree, the
  // trees.
  union Events {
    Entry* sorted;
    Tree* tree;
  };
  Events events_{.sorted = nullptr};
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};
static_assert(sizeof(OwnerEvents) == 16, "an owner's slot in the table stays small");

void OwnerEvents::insert(const DayID& key, StoredTitle title) {
  if (!InTree() && size_ == kMaxSorted) MoveToTree();
  if (InTree()) {
    InsertInTree(key, std::move(title));
  } else {
    InsertSorted(key, std::move(title));
  }
}

void OwnerEvents::InsertSorted(const DayID& key, StoredTitle title) {
  Entry* at = LowerBound(key);
  Entry* end = events_.sorted + size_;
  Entry made{key.ID, StoredDay(key.day), std::move(title)};
  if (size_ < capacity_) {
    if (at == end) {
      std::construct_at(end, std::move(made));
    } else {
      std::construct_at(end, std::move(end[-1]));
      std::move_backward(at, end - 1, end);
      *at = std::move(made);
    }
    ++size_;
    return;
  }
  // Full: the events move to a larger array, the new one in its place among them. Growing by an
  // eighth keeps the unused tail small; most owners never grow far.
  const std::uint32_t capacity = capacity_ + capacity_ / 8 + 1;
  const std::uint32_t size = size_ + 1;
  auto* grown = static_cast<Entry*>(::operator new(sizeof(Entry) * capacity));
  Entry* placed = std::uninitialized_move(events_.sorted, at, grown);
  std::construct_at(placed, std::move(made));
  std::uninitialized_move(at, end, placed + 1);
  Release();
  events_.sorted = grown;
  size_ = size;
  capacity_ = capacity;
}

void OwnerEvents::InsertInTree(const DayID& key, StoredTitle title) {
  Tree& tree = *events_.tree;
  const auto placed = tree.byDay.insert(Entry{key.ID, StoredDay(key.day), std::move(title)}).first;
  try {
    // A new event's ID is its owner's largest: the hint spares the walk down from the root.
    tree.dayOf.emplace_hint(tree.dayOf.end(), key.ID, StoredDay(key.day));
  } catch (...) {
    tree.byDay.erase(placed);
    throw;
  }
}

void OwnerEvents::erase(const DayID& key) {
  if (InTree()) {
    // Found first, then erased: erasing by a key of another type is not every set's.
    events_.tree->byDay.erase(events_.tree->byDay.find(key));
    events_.tree->dayOf.erase(key.ID);
    return;
  }
  EraseSorted(LowerBound(key));
}

void OwnerEvents::EraseSorted(Entry* at) {
  std::move(at + 1, events_.sorted + size_, at);
  std::destroy_at(events_.sorted + size_ - 1);
  --size_;
  if (size_ * 2 < capacity_) Shrink();
}

// Gives back the room of an array less than half full. Keeping it is no fault, so a refused
// allocation leaves the array as it is.
void OwnerEvents::Shrink() {
  if (size_ == 0) {
    Release();
    return;
  }
  auto* smaller = static_cast<Entry*>(::operator new(sizeof(Entry) * size_, std::nothrow));
  if (smaller == nullptr) return;
  std::uninitialized_move(events_.sorted, events_.sorted + size_, smaller);
  const std::uint32_t size = size_;
  Release();
  events_.sorted = smaller;
  size_ = size;
  capacity_ = size;
}

void OwnerEvents::Reschedule(const DayID& from, std::int64_t day, StoredTitle title) {
  const DayID to{day, from.ID};
  if (InTree()) {
    Tree& tree = *events_.tree;
    tree.byDay.insert(Entry{from.ID, StoredDay(day), std::move(title)});
    tree.byDay.erase(tree.byDay.find(from));
    tree.dayOf.find(from.ID)->second = StoredDay(day);
    return;
  }
  // In the array the event moves by a rotation, in place: nothing to allocate.
  Entry* at = LowerBound(from);
  Entry* next = LowerBound(to);  // the first entry after `to`'s place
  at->day = StoredDay(day);
  at->title = std::move(title);
  if (next > at) {
    std::rotate(at, at + 1, next);
  } else {
    std::rotate(next, at, at + 1);
  }
}

std::int64_t OwnerEvents::DayOf(std::int64_t id) const {
  if (InTree()) return events_.tree->dayOf.find(id)->second;
  return std::find_if(events_.sorted, events_.sorted + size_,
                      [id](const Entry& e) { return e.ID == id; })
      ->day;
}

// Copies rather than moves the titles, so that if the trees cannot be built the array is whole;
// putting the finished trees in place cannot fail.
void OwnerEvents::MoveToTree() {
  auto tree = std::make_unique<Tree>();
  for (const Entry* e = events_.sorted; e != events_.sorted + size_; ++e) {
    tree->byDay.emplace_hint(tree->byDay.end(), *e);
    tree->dayOf.emplace(e->ID, e->day);
  }
  Release();
  events_.tree = tree.release();
  capacity_ = kInTree;
}

void OwnerEvents::Take(OwnerEvents& other) {
  if (other.InTree()) {
    events_.tree = other.events_.tree;
  } else {
    events_.sorted = other.events_.sorted;
  }
  size_ = other.size_;
  capacity_ = other.capacity_;
  other.events_.sorted = nullptr;
  other.size_ = 0;
  other.capacity_ = 0;
}

// Frees what the events hold and leaves an empty array of no room.
void OwnerEvents::Release() {
  if (InTree()) {
    delete events_.tree;
  } else {
    std::destroy_n(events_.sorted, size_);
    ::operator delete(events_.sorted);
  }
  events_.sorted = nullptr;
  size_ = 0;
  capacity_ = 0;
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
      return f(
          EventView{key.ID, userID_, sys_days{days{key.day}}, title.view(), title.writtenAsIs()});
    });
  }

  Size Measure(std::size_t atMost) const override {
    Size size;
    if (events_ == nullptr) return size;
    events_->ForEachBetween(first_, last_, [&size, atMost](const DayID&, const StoredTitle& title) {
      ++size.events;
      size.titleBytes += title.view().size();
      return size.events < atMost;
    });
    return size;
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
  // The owner of each stored ID, to find it in owners_, where the owner knows its day. A B-tree
  // rather than a hash table: IDs arrive in order, so its nodes fill up and it never rehashes.
  absl::btree_map<std::int64_t, std::int64_t> byID_ ABSL_GUARDED_BY(mu_);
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
    byID_.emplace_hint(byID_.end(), key.ID, userID);
  } catch (...) {
    mine.erase(key);
    throw;
  }
}

const StoreError* service::DeleteEvent(std::int64_t id) {
  locks::WriterLock lock(mu_);
  const auto placed = byID_.find(id);
  if (placed == byID_.end()) return &ErrEventNotFound;
  const auto owner = owners_.find(placed->second);
  OwnerEvents& mine = owner->second;
  mine.erase(DayID{mine.DayOf(id), id});
  if (mine.empty()) owners_.erase(owner);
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

  const std::int64_t userID = placed->second;
  OwnerEvents& mine = owners_.find(userID)->second;
  const DayID from{mine.DayOf(req.ID), req.ID};
  const DayID to{date ? DayNumber(*date) : from.day, req.ID};
  StoredTitle& current = mine.titleAt(from);
  Event updated = EventAt(userID, to, title ? *title : current);
  if (to != from) {
    // The title argument is made before Reschedule can change `current`.
    mine.Reschedule(from, to.day, title ? std::move(*title) : StoredTitle(current));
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

EventRun::Size EventRun::Measure(std::size_t atMost) const {
  Size size;
  ForEach([&size, atMost](const EventView& e) {
    ++size.events;
    size.titleBytes += e.Title.size();
    return size.events < atMost;
  });
  return size;
}

std::shared_ptr<Service> NewService() { return std::make_shared<service>(1); }

std::shared_ptr<Service> NewServiceForTest(std::int64_t nextID) {
  return std::make_shared<service>(nextID);
}

}  // namespace calendar
