/*
 * Drives the calendar store through its create, update, delete and period calls and compares the
 * answers with literal values or, for long random runs, with a plain std::map model. MustCreate
 * fills a store and Query reads it back through a member function pointer, so day, week and month
 * lookups share one set of checks. Errors are compared by address, with null for success, and a
 * refused create or update must come with a default Event. Many expectations write IDs out as
 * numbers counted from 1 in a new store, so the order of creations within a test matters.
 */
#include "internal/calendar/service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "internal/calendar/service_internal.h"
#include "platform/json/writer.h"

namespace calendar {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;

using Getter = StoreResult<EventList> (Service::*)(std::int64_t, sys_days);

// Serves both as the last identifier a store can give and as the largest owner.
constexpr std::int64_t kMaxID = std::numeric_limits<std::int64_t>::max();

// The text must be a date that ParseDate accepts, since the result is unwrapped without a check.
sys_days Day(const char* text) { return ParseDate(text).value(); }

// Pads with zeros to the YYYY-MM-DD form that requests take: 5 March 2024 gives "2024-03-05", not
// "2024-3-5".
std::string DateText(sys_days date) {
  const std::chrono::year_month_day ymd{date};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return text;
}

// An absent list gives an empty vector, so a case that expects nothing can be compared the same
// way as one that expects events.
std::vector<std::int64_t> IdsOf(const EventList& list) {
  std::vector<std::int64_t> ids;
  if (list) {
    for (const Event& e : *list) ids.push_back(e.ID);
  }
  return ids;
}

// The list a query gives, checked to be a well-formed answer: absent rather than empty.
EventList Query(Service& store, Getter getter, std::int64_t userID, sys_days date) {
  // The getter is a pointer to member, so the call needs the store on its left and the parentheses
  // around both.
  StoreResult<EventList> got = (store.*getter)(userID, date);
  EXPECT_EQ(got.err, nullptr);
  if (got.value) {
    EXPECT_FALSE(got.value->empty()) << "a present list must not be empty";
  }
  return got.value;
}

// Reports a refusal but does not stop the test: the caller then goes on with whatever value came
// back, and later expectations may fail because of it.
Event MustCreate(Service& store, std::int64_t userID, const char* date, std::string title) {
  StoreResult<Event> got = store.CreateEvent({userID, date, std::move(title)});
  EXPECT_EQ(got.err, nullptr) << date;
  return got.value;
}

// Deleting 2, the newest event, must not bring 2 back, so the next is 3. Deleting the rest empties
// the store, and the count still goes on to 4 rather than starting over.
TEST(CreateEvent, GivesIDsInOrderAndNeverReusesThem) {
  auto store = NewService();
  EXPECT_EQ(MustCreate(*store, 7, "2024-01-15", "a").ID, 1);
  EXPECT_EQ(MustCreate(*store, 7, "2024-01-15", "b").ID, 2);
  EXPECT_EQ(store->DeleteEvent(2), nullptr);
  EXPECT_EQ(MustCreate(*store, 7, "2024-01-15", "c").ID, 3);
  EXPECT_EQ(store->DeleteEvent(3), nullptr);
  EXPECT_EQ(store->DeleteEvent(1), nullptr);
  EXPECT_EQ(MustCreate(*store, 7, "2024-01-15", "d").ID, 4);
}

// Each case has its own store, which is why the expected ID is 1 throughout. Year 0 is a leap year
// in this calendar, so 0000-02-29 is a real day.
TEST(CreateEvent, ReturnsTheStoredEvent) {
  struct Case {
    const char* name;
    CreateEventRequest req;
    Event want;
  };
  const Case kCases[] = {
      {"plain", {7, "2024-01-15", "standup"}, {1, 7, 2024y / 1 / 15, "standup"}},
      {"negative owner", {-5, "2024-01-15", "x"}, {1, -5, 2024y / 1 / 15, "x"}},
      {"blank title kept as is", {7, "0000-02-29", "   "}, {1, 7, 0y / 2 / 29, "   "}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto store = NewService();
    StoreResult<Event> got = store->CreateEvent(c.req);
    ASSERT_EQ(got.err, nullptr);
    EXPECT_EQ(got.value, c.want);
    // Reading the day back shows that the event was filed under its owner and date, not merely
    // echoed in the answer.
    EXPECT_EQ(Query(*store, &Service::GetEventsForDay, c.want.UserID, c.want.Date),
              EventList({c.want}));
  }
}

// Missing fields are reported ahead of a malformed date: owner 0 with 2024-02-30 gives
// ErrInvalidInput, while owner 7 with the same date gives ErrInvalidDate.
TEST(CreateEvent, RefusedInputUsesNoID) {
  struct Case {
    const char* name;
    CreateEventRequest req;
    // Points at the shared error object itself, so the comparison is of identity and not of
    // message text.
    const StoreError* want;
  };
  const Case kCases[] = {
      {"no owner", {0, "2024-01-15", "standup"}, &ErrInvalidInput},
      {"no title", {7, "2024-01-15", ""}, &ErrInvalidInput},
      {"no date", {7, "", "standup"}, &ErrInvalidInput},
      {"no owner and a bad date", {0, "2024-02-30", "standup"}, &ErrInvalidInput},
      {"no title and a bad date", {7, "someday", ""}, &ErrInvalidInput},
      {"February 30", {7, "2024-02-30", "standup"}, &ErrInvalidDate},
      {"time of day", {7, "2024-01-15T00:00:00Z", "standup"}, &ErrInvalidDate},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto store = NewService();
    StoreResult<Event> got = store->CreateEvent(c.req);
    EXPECT_EQ(got.err, c.want);
    EXPECT_EQ(got.value, Event{});
    EXPECT_EQ(Query(*store, &Service::GetEventsForMonth, 7, 2024y / 1 / 1), std::nullopt);
    // A refusal that had taken an identifier would make this event 2.
    EXPECT_EQ(MustCreate(*store, 7, "2024-01-15", "ok").ID, 1);
  }
}

// Starting at the largest 64-bit value leaves room for one event. The create after it must be
// refused rather than let the counter overflow.
TEST(CreateEvent, RefusesOnceNoIDIsLeft) {
  auto store = NewServiceForTest(kMaxID);
  const Event last = MustCreate(*store, 7, "2024-01-15", "last");
  EXPECT_EQ(last.ID, kMaxID);

  StoreResult<Event> refused = store->CreateEvent({7, "2024-01-16", "one too many"});
  EXPECT_EQ(refused.err, &ErrStoreFull);
  EXPECT_EQ(refused.value, Event{});
  // Bad input is still named as such in a full store, so the fields are checked before the
  // identifiers left.
  EXPECT_EQ(store->CreateEvent({0, "2024-01-16", "bad"}).err, &ErrInvalidInput);
  // The month holds both the 15th and the 16th, so an event stored in spite of the refusal would
  // show here.
  EXPECT_EQ(Query(*store, &Service::GetEventsForMonth, 7, 2024y / 1 / 1), EventList({last}));

  // The last event can still be changed and removed; its ID is not given out again.
  EXPECT_EQ(store->UpdateEvent({kMaxID, "", "renamed"}).err, nullptr);
  EXPECT_EQ(store->DeleteEvent(kMaxID), nullptr);
  // Removing the event frees its place but not its identifier, so the store stays full even when
  // it is empty.
  EXPECT_EQ(store->CreateEvent({7, "2024-01-16", "again"}).err, &ErrStoreFull);
}

// One stored event, ID 1, owner 7, "standup" on 2024-01-15.
class UpdateEventTest : public testing::Test {
 protected:
  void SetUp() override { original_ = MustCreate(*store_, 7, "2024-01-15", "standup"); }

  // The test framework builds a new fixture for each test, and this initialiser runs before SetUp,
  // which needs the store.
  std::shared_ptr<Service> store_ = NewService();
  Event original_;
};

// An empty date or title in the request means "keep what is stored", so {1, "2024-01-20", ""}
// moves the event and leaves "standup" alone.
TEST_F(UpdateEventTest, ChangesOnlyTheGivenFields) {
  struct Case {
    const char* name;
    UpdateEventRequest req;
    Event want;
  };
  const Case kCases[] = {
      {"title only keeps the date", {1, "", "retro"}, {1, 7, 2024y / 1 / 15, "retro"}},
      {"date only keeps the title", {1, "2024-01-20", ""}, {1, 7, 2024y / 1 / 20, "standup"}},
      {"both", {1, "2024-02-29", "retro"}, {1, 7, 2024y / 2 / 29, "retro"}},
      {"neither keeps the event", {1, "", ""}, {1, 7, 2024y / 1 / 15, "standup"}},
      {"same date", {1, "2024-01-15", ""}, {1, 7, 2024y / 1 / 15, "standup"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    StoreResult<Event> got = store_->UpdateEvent(c.req);
    // Stops the whole test on failure, because the cases share one store and the next would start
    // from an unknown state.
    ASSERT_EQ(got.err, nullptr);
    EXPECT_EQ(got.value, c.want);
    EXPECT_EQ(Query(*store_, &Service::GetEventsForDay, 7, c.want.Date), EventList({c.want}));
    // Puts back the date and title that the next case's expectations start from. Without it "date
    // only keeps the title" would find "retro" left by the case before.
    ASSERT_EQ(store_->UpdateEvent({1, "2024-01-15", "standup"}).err, nullptr);  // back
  }
}

// The cases fix the order of the checks: ID 0 first, then whether the event exists, then the date.
// So ID 2 with 2024-02-30 is not found, and ID 1 with the same date is an invalid date. A negative
// ID counts as unknown, not as invalid input.
TEST_F(UpdateEventTest, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    UpdateEventRequest req;
    const StoreError* want;
  };
  const Case kCases[] = {
      {"ID 0", {0, "2024-01-16", "x"}, &ErrInvalidInput},
      {"ID 0 and a bad date", {0, "2024-02-30", "x"}, &ErrInvalidInput},
      {"unknown ID", {2, "2024-01-16", "x"}, &ErrEventNotFound},
      {"unknown ID and a bad date", {2, "2024-02-30", "x"}, &ErrEventNotFound},
      {"negative ID", {-1, "", "x"}, &ErrEventNotFound},
      {"bad date and a new title", {1, "2024-02-30", "retro"}, &ErrInvalidDate},
      {"date with a time of day", {1, "2024-01-16T00:00:00Z", ""}, &ErrInvalidDate},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    StoreResult<Event> got = store_->UpdateEvent(c.req);
    EXPECT_EQ(got.err, c.want);
    EXPECT_EQ(got.value, Event{});
    // "bad date and a new title" would show here as "retro" if the title were applied before the
    // date was refused. A move to the 16th would show too, as it lies in the same month.
    EXPECT_EQ(Query(*store_, &Service::GetEventsForMonth, 7, 2024y / 1 / 1),
              EventList({original_}));
  }
}

// The two dates differ in day, week and month, so all three lookups must drop the event from the
// old period. The neighbour keeps the old day occupied, which shows that the move takes one event
// and not the whole day.
TEST_F(UpdateEventTest, MovedEventLeavesOldPeriodsAndJoinsNewOnes) {
  const Event neighbour = MustCreate(*store_, 7, "2024-01-15", "lunch");
  ASSERT_EQ(store_->UpdateEvent({1, "2024-03-20", ""}).err, nullptr);
  Event moved = original_;
  moved.Date = 2024y / 3 / 20;

  for (Getter getter :
       {&Service::GetEventsForDay, &Service::GetEventsForWeek, &Service::GetEventsForMonth}) {
    EXPECT_EQ(Query(*store_, getter, 7, 2024y / 1 / 15), EventList({neighbour}));
    EXPECT_EQ(Query(*store_, getter, 7, 2024y / 3 / 20), EventList({moved}));
  }
  // A later delete finds the event at its new place.
  EXPECT_EQ(store_->DeleteEvent(1), nullptr);
  // The deleted event was alone in March, so the answer must turn from a list into no list at all.
  EXPECT_EQ(Query(*store_, &Service::GetEventsForMonth, 7, 2024y / 3 / 1), std::nullopt);
}

// Both events share owner and day, so the identifier alone tells them apart. Unlike an update, a
// delete of ID 0 answers ErrEventNotFound and not ErrInvalidInput.
TEST(DeleteEvent, RemovesOnceAndOnlyTheNamedEvent) {
  auto store = NewService();
  const Event kept = MustCreate(*store, 7, "2024-01-15", "kept");
  MustCreate(*store, 7, "2024-01-15", "gone");
  EXPECT_EQ(store->DeleteEvent(2), nullptr);
  EXPECT_EQ(store->DeleteEvent(2), &ErrEventNotFound);
  EXPECT_EQ(store->DeleteEvent(0), &ErrEventNotFound);
  EXPECT_EQ(store->DeleteEvent(-1), &ErrEventNotFound);
  EXPECT_EQ(store->UpdateEvent({2, "", "back?"}).err, &ErrEventNotFound);
  EXPECT_EQ(Query(*store, &Service::GetEventsForDay, 7, 2024y / 1 / 15), EventList({kept}));
}

// Events of owner 7 around the turns of years and months, each shadowed by events of the
// neighbouring owners 6 and 8 on the same day so that a query that runs past its owner shows.
class PeriodTest : public testing::Test {
 protected:
  // Three events per date in the order 6, 7, 8 give owner 7 the middle identifier: 2 for the first
  // date, 5 for the second, and so on. Since kDates is in ascending order, those identifiers rise
  // with the date.
  void SetUp() override {
    for (const char* date : kDates) {
      MustCreate(*store_, 6, date, "x");
      idOf_[date] = MustCreate(*store_, 7, date, "x").ID;
      MustCreate(*store_, 8, date, "x");
    }
  }

  // Several neighbours sit on either side of a boundary: 2024-12-29 is a Sunday and 2024-12-30 a
  // Monday, so they share a month but not a week, while 2024-02-29 and 2024-03-01 share a week but
  // not a month.
  static constexpr const char* kDates[] = {
      "0000-01-02", "0000-02-29", "2020-12-28", "2021-01-03", "2021-01-04",
      "2023-02-10", "2024-01-15", "2024-01-16", "2024-02-29", "2024-03-01",
      "2024-12-29", "2024-12-30", "2025-01-05", "2025-01-06", "9999-12-31",
  };
  std::shared_ptr<Service> store_ = NewService();
  std::map<std::string, std::int64_t> idOf_;  // owner 7's event on each date
};

TEST_F(PeriodTest, QueriesFindExactlyThePeriod) {
  struct Case {
    const char* name;
    Getter getter;
    sys_days date;
    std::vector<const char*> want;  // dates of owner 7's events, in the order expected
  };
  const Getter kDay = &Service::GetEventsForDay;
  const Getter kWeek = &Service::GetEventsForWeek;
  const Getter kMonth = &Service::GetEventsForMonth;
  // Weeks run from Monday to Sunday. 2025-01-01 is a Wednesday, so its week is 2024-12-30 to
  // 2025-01-05 and leaves out both 2024-12-29 and 2025-01-06. The date asked for may itself have
  // no event, and may lie outside the years that are stored: 10000-01-02 is the Sunday of the week
  // that holds 9999-12-31.
  const Case kCases[] = {
      {"day", kDay, 2024y / 1 / 15, {"2024-01-15"}},
      {"day with nothing", kDay, 2024y / 1 / 17, {}},
      {"leap day", kDay, 2024y / 2 / 29, {"2024-02-29"}},
      {"week from its Wednesday", kWeek, 2024y / 1 / 17, {"2024-01-15", "2024-01-16"}},
      {"week 1 of 2025 begins in 2024", kWeek, 2025y / 1 / 1, {"2024-12-30", "2025-01-05"}},
      {"week 52 of 2024 ends on its Sunday", kWeek, 2024y / 12 / 23, {"2024-12-29"}},
      {"week 53 of 2020 from its Sunday", kWeek, 2021y / 1 / 3, {"2020-12-28", "2021-01-03"}},
      {"week 1 of 2021", kWeek, 2021y / 1 / 4, {"2021-01-04"}},
      {"week spanning February's end", kWeek, 2024y / 3 / 1, {"2024-02-29", "2024-03-01"}},
      {"week of year 0 reaching back into year -1", kWeek, 0y / 1 / 1, {"0000-01-02"}},
      {"week of 9999-12-31 reaching into year 10000", kWeek, 10000y / 1 / 2, {"9999-12-31"}},
      {"month from its last day", kMonth, 2024y / 1 / 31, {"2024-01-15", "2024-01-16"}},
      {"February of a leap year, not of the year before", kMonth, 2024y / 2 / 10, {"2024-02-29"}},
      {"February of another year", kMonth, 2023y / 2 / 28, {"2023-02-10"}},
      {"December across the ISO year turn", kMonth, 2024y / 12 / 1, {"2024-12-29", "2024-12-30"}},
      {"February of year 0", kMonth, 0y / 2 / 1, {"0000-02-29"}},
      {"month with nothing", kMonth, 2024y / 4 / 1, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int64_t> want;
    // A date missing from kDates makes at() throw, whereas operator[] would quietly add identifier
    // 0 to the expectation.
    for (const char* date : c.want) want.push_back(idOf_.at(date));
    const EventList got = Query(*store_, c.getter, 7, c.date);
    EXPECT_EQ(IdsOf(got), want);
    if (got) {
      // Owners 6 and 8 have events on these same days, so a range that ran over would bring in a
      // foreign owner.
      for (const Event& e : *got) EXPECT_EQ(e.UserID, 7);
    }
  }
}

TEST_F(PeriodTest, NothingMatchedGivesNoList) {
  // Owner 9 has nothing, and a date far outside the years 0000-9999 shares no period with any
  // event even where its day count, cut to 32 bits, would be that of a stored day.
  const sys_days kFar = Day("2024-01-15") + std::chrono::days{std::int64_t{1} << 32};
  for (Getter getter :
       {&Service::GetEventsForDay, &Service::GetEventsForWeek, &Service::GetEventsForMonth}) {
    EXPECT_EQ(Query(*store_, getter, 9, 2024y / 1 / 15), std::nullopt);
    EXPECT_EQ(Query(*store_, getter, 0, 2024y / 1 / 15), std::nullopt);
    EXPECT_EQ(Query(*store_, getter, 7, kFar), std::nullopt);
    // At the two ends of sys_days, finding the start or end of the period could step outside the
    // type's range, so these calls exercise that arithmetic as well.
    EXPECT_EQ(Query(*store_, getter, 7, sys_days::max()), std::nullopt);
    EXPECT_EQ(Query(*store_, getter, 7, sys_days::min()), std::nullopt);
  }
}

// Creation order is deliberately not date order. The 10th holds 2 and 4 and the 20th holds 1 and
// 3, giving 2, 4, 1, 3. Moving 3 to the 9th must put it in front, giving 3, 2, 4, 1.
TEST(PeriodQueries, ListByDateThenID) {
  auto store = NewService();
  MustCreate(*store, 7, "2024-01-20", "c");  // 1
  MustCreate(*store, 7, "2024-01-10", "a");  // 2
  MustCreate(*store, 7, "2024-01-20", "d");  // 3
  MustCreate(*store, 7, "2024-01-10", "b");  // 4
  EXPECT_EQ(IdsOf(Query(*store, &Service::GetEventsForMonth, 7, 2024y / 1 / 1)),
            (std::vector<std::int64_t>{2, 4, 1, 3}));
  ASSERT_EQ(store->UpdateEvent({3, "2024-01-09", ""}).err, nullptr);
  EXPECT_EQ(IdsOf(Query(*store, &Service::GetEventsForMonth, 7, 2024y / 1 / 1)),
            (std::vector<std::int64_t>{3, 2, 4, 1}));
}

// The owner is signed and may take either end of its range. A lookup that bounded an owner by the
// next number up would overflow at kMaxID.
TEST(PeriodQueries, ExtremeOwnersStayApart) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  auto store = NewService();
  const Event low = MustCreate(*store, kMin, "2024-01-15", "low");
  const Event high = MustCreate(*store, kMaxID, "2024-01-15", "high");
  EXPECT_EQ(Query(*store, &Service::GetEventsForDay, kMin, 2024y / 1 / 15), EventList({low}));
  EXPECT_EQ(Query(*store, &Service::GetEventsForDay, kMaxID, 2024y / 1 / 15), EventList({high}));
}

// One owner's events grown by random changes and shrunk to none, beside an event of a
// neighbouring owner, and checked against a plain list of what should be stored: grown to
// dozens, an owner's events stay in one sorted array; grown to hundreds, they move to B-trees.
// A read in place of the month sees the same events, each title known as written in JSON as it
// is or not, and measures what it walks.
void ExpectReadSees(Service& store, std::int64_t owner, sys_days date,
                    const std::vector<Event>& want) {
  // The events are copied into owned values inside the callback and compared there, so nothing
  // from the run is used after the read.
  store.ReadEvents(Period::kMonth, owner, date, [&want](const EventRun& run) {
    std::vector<Event> seen;
    std::size_t titleBytes = 0;
    run.ForEach([&](const EventView& e) {
      seen.push_back(Event{e.ID, e.UserID, e.Date, std::string(e.Title)});
      titleBytes += e.Title.size();
      EXPECT_EQ(e.titleAsIs, json::WrittenAsIs(e.Title)) << e.Title;
      // True asks the walk to go on. The comparison below needs it to reach the last event.
      return true;
    });
    EXPECT_EQ(seen, want);
    // Measure has to agree with the full walk: the same number of events and the same sum of title
    // bytes, with titles counted before any JSON escaping.
    const EventRun::Size size = run.Measure();
    EXPECT_EQ(size.events, want.size());
    EXPECT_EQ(size.titleBytes, titleBytes);
  });
}

// Grows the store by `grown` creates, applies `changes` random operations, then deletes until
// nothing is left, comparing against the model at intervals. Every accepted change is copied into
// the model from the store's own answer, so the checks test whether later reads agree with what
// the calls returned.
void CheckOwnerAgainstModel(int grown, int changes) {
  auto store = NewService();
  std::map<std::int64_t, Event> model;  // owner 7's events by ID
  const Event neighbour = MustCreate(*store, 8, "2024-06-15", "neighbour");
  // A fixed seed, so the same build repeats the same run and a failure can be reproduced.
  std::minstd_rand rng(1);
  auto randomDate = [&rng] {
    // 2024 has 366 days, so offsets 0 to 365 run from January 1 to December 31 and every event
    // falls in one of the twelve months checked.
    return DateText(sys_days{2024y / 1 / 1} + std::chrono::days{rng() % 366});
  };
  // The model must not be empty, as its size is the divisor.
  auto pick = [&rng, &model] { return std::next(model.begin(), rng() % model.size())->first; };

  auto check = [&](const std::string& step) {
    SCOPED_TRACE(step);
    for (unsigned m = 1; m <= 12; ++m) {
      std::vector<Event> want;
      for (const auto& [id, e] : model) {
        if (std::chrono::year_month_day{e.Date}.month() == std::chrono::month{m}) want.push_back(e);
      }
      // The map is walked in identifier order and the sort is stable, so events on one date stay
      // in that order and the result is by date, then ID.
      std::stable_sort(want.begin(), want.end(),
                       [](const Event& a, const Event& b) { return a.Date < b.Date; });
      const EventList got = Query(*store, &Service::GetEventsForMonth, 7, 2024y / m / 1);
      // The store gives no list for an empty month where the model has an empty vector, so the two
      // are brought to one form first.
      EXPECT_EQ(got.value_or(std::vector<Event>{}), want) << "month " << m;
      ExpectReadSees(*store, 7, 2024y / m / 1, want);
    }
    EXPECT_EQ(Query(*store, &Service::GetEventsForDay, 8, 2024y / 6 / 15), EventList({neighbour}));
  };

  // Operations are 0 create, 1 move, 2 retitle and anything else delete. The last three pick an
  // existing event.
  auto change = [&](unsigned op) {
    if (op == 0) {
      const Event e = MustCreate(*store, 7, randomDate().c_str(), std::to_string(rng()));
      model[e.ID] = e;
    } else if (op == 1) {
      StoreResult<Event> got = store->UpdateEvent({pick(), randomDate(), ""});
      ASSERT_EQ(got.err, nullptr);
      model[got.value.ID] = got.value;
    } else if (op == 2) {
      // Titles that JSON writes as they are and titles it escapes, in place and on the heap.
      const char letter = rng() % 2 == 0 ? 't' : '<';
      // Lengths run from 1 to 40, on both sides of the 19 bytes a StoredTitle keeps in place.
      StoreResult<Event> got =
          store->UpdateEvent({pick(), "", std::string(rng() % 40 + 1, letter)});
      ASSERT_EQ(got.err, nullptr);
      model[got.value.ID] = got.value;
    } else {
      const std::int64_t id = pick();
      ASSERT_EQ(store->DeleteEvent(id), nullptr);
      model.erase(id);
    }
  };

  for (int step = 0; step < grown; ++step) {
    change(0);
    if (step % 20 == 0) check("growing, " + std::to_string(model.size()) + " events");
  }
  for (int step = 0; step < changes; ++step) {
    // Create and delete are equally likely, so the number of events drifts around what the growing
    // phase left.
    change(rng() % 4);
    if (step % 50 == 0) check("changing, " + std::to_string(model.size()) + " events");
  }
  while (!model.empty()) {
    change(3);
    // Shrinking passes back through the smaller sizes, so reads are also checked after an owner's
    // events have dwindled from their peak.
    if (model.size() % 20 == 0) check("shrinking, " + std::to_string(model.size()) + " events");
  }
  check("empty");
}

// Both sizes run through the same steps, because the two ways of keeping an owner's events must
// give the same answers.
TEST(PeriodQueries, OneOwnerWithManyEventsMatchesAModel) {
  struct Case {
    const char* name;
    int grown;
    int changes;
  };
  const Case kCases[] = {
      {"dozens, in the sorted array", 60, 300},
      {"hundreds, in B-trees", 300, 1500},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CheckOwnerAgainstModel(c.grown, c.changes);
  }
}

// Copies have to hold in both directions: edits by the caller must not reach the store, and later
// updates and deletes must not reach results already handed out.
TEST(Results, AreCopiesUntouchedByLaterChanges) {
  auto store = NewService();
  Event created = MustCreate(*store, 7, "2024-01-15", "standup");
  const Event original = created;
  created.Title = "changed by the caller";
  EventList listed = Query(*store, &Service::GetEventsForDay, 7, 2024y / 1 / 15);
  ASSERT_EQ(listed, EventList({original}));
  (*listed)[0].Title = "changed too";
  EXPECT_EQ(Query(*store, &Service::GetEventsForDay, 7, 2024y / 1 / 15), EventList({original}));

  ASSERT_EQ(store->UpdateEvent({1, "2024-01-16", "retro"}).err, nullptr);
  ASSERT_EQ(store->DeleteEvent(1), nullptr);
  // The event is gone from the store by now, yet both results keep their old date and the caller's
  // own edits.
  EXPECT_EQ(created, (Event{1, 7, 2024y / 1 / 15, "changed by the caller"}));
  EXPECT_EQ((*listed)[0], (Event{1, 7, 2024y / 1 / 15, "changed too"}));
}

TEST(Titles, AnyBytesAndLengthsAreKeptExactly) {
  // The length is given for the title with NULs because a plain literal would end at the first
  // one. The sizes below surround the in-place limits of 15 and 19 bytes and go well beyond them.
  std::vector<std::string> titles = {"a", std::string("\0x\0", 3), "\xff\xfe not UTF-8"};
  for (std::size_t n : {15, 16, 19, 20, 23, 24, 100, 5000}) {
    std::string t(n, 'x');
    t[n / 2] = '\0';
    titles.push_back(t);
  }
  auto store = NewService();
  for (const std::string& title : titles) {
    // Traces the size rather than the text, which may hold NUL or bytes that are not UTF-8.
    SCOPED_TRACE(title.size());
    const Event created = MustCreate(*store, 7, "2024-01-15", title);
    EXPECT_EQ(created.Title, title);
    // Going through the whole list from each starting title makes the stored title both grow and
    // shrink, within the in-place form, within the heap form and across the two.
    for (const std::string& next : titles) {
      StoreResult<Event> updated = store->UpdateEvent({created.ID, "", next});
      ASSERT_EQ(updated.err, nullptr);
      EXPECT_EQ(updated.value.Title, next);
      // Moving the event carries the title along.
      updated = store->UpdateEvent({created.ID, "2024-01-16", ""});
      EXPECT_EQ(updated.value.Title, next);
      updated = store->UpdateEvent({created.ID, "2024-01-15", ""});
      EXPECT_EQ(updated.value.Title, next);
    }
    EXPECT_EQ(store->DeleteEvent(created.ID), nullptr);
  }
}

}  // namespace
}  // namespace calendar
