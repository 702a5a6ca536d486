// The store under many threads at once; also built with the thread sanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/calendar/service.h"
#include "platform/locks/mutex.h"

namespace calendar {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;

constexpr int kThreads = 8;

// Holds the threads that arrive until kThreads have, then lets them all go. (Not std::latch:
// MinGW's sleeps in std::atomic's wait, which can miss its wake; see platform/locks.)
class StartLine {
 public:
  void ArriveAndWait() {
    locks::MutexLock lock(mu_);
    if (++arrived_ == kThreads) allThere_.SignalAll();
    while (arrived_ < kThreads) allThere_.Wait(mu_);
  }

 private:
  locks::Mutex mu_;
  locks::CondVar allThere_;
  int arrived_ ABSL_GUARDED_BY(mu_) = 0;
};

// Runs body(t) on kThreads threads, t = 0..kThreads-1, released together.
template <class Body>
void RunTogether(Body body) {
  StartLine start;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&start, &body, t] {
      start.ArriveAndWait();
      body(t);
    });
  }
  for (std::thread& th : threads) th.join();
}

std::string DateText(int dayOfJanuary) {
  return "2024-01-" + std::string(dayOfJanuary < 10 ? "0" : "") + std::to_string(dayOfJanuary);
}

bool Chronological(const Event& a, const Event& b) {
  return a.Date != b.Date ? a.Date < b.Date : a.ID < b.ID;
}

// What `expected` holds on the days [first, last], as the store should list it.
EventList ExpectedBetween(const std::map<std::int64_t, Event>& expected, sys_days first,
                          sys_days last) {
  std::vector<Event> want;
  for (const auto& [id, e] : expected) {
    if (e.Date >= first && e.Date <= last) want.push_back(e);
  }
  if (want.empty()) return std::nullopt;
  std::sort(want.begin(), want.end(), Chronological);
  return want;
}

TEST(Concurrency, SimultaneousCreatesGetUniqueDenseIDs) {
  constexpr int kPerThread = 500;
  auto store = NewService();
  std::vector<std::vector<std::int64_t>> idsOf(kThreads);
  RunTogether([&](int t) {
    for (int i = 0; i < kPerThread; ++i) {
      StoreResult<Event> got = store->CreateEvent({t + 1, DateText(1 + i % 28), std::to_string(i)});
      ASSERT_EQ(got.err, nullptr);
      idsOf[t].push_back(got.value.ID);
    }
  });

  std::vector<std::int64_t> all;
  for (const auto& ids : idsOf) all.insert(all.end(), ids.begin(), ids.end());
  std::sort(all.begin(), all.end());
  std::vector<std::int64_t> dense(kThreads * kPerThread);
  std::iota(dense.begin(), dense.end(), 1);
  EXPECT_EQ(all, dense);

  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    StoreResult<EventList> listed = store->GetEventsForMonth(t + 1, 2024y / 1 / 1);
    ASSERT_TRUE(listed.value);
    std::vector<std::int64_t> got;
    for (const Event& e : *listed.value) got.push_back(e.ID);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, idsOf[t]);  // each thread's IDs rise, as it made them in order
  }
}

// Each thread owns one owner's events and changes them at random while the others do the same
// and read each other's; a thread's own reads must match exactly what it knows it stored.
TEST(Concurrency, MixedChangesAndQueriesStayConsistent) {
  constexpr int kSteps = 600;
  auto store = NewService();
  std::vector<std::map<std::int64_t, Event>> expected(kThreads);
  RunTogether([&](int t) {
    const std::int64_t owner = t + 1;
    std::map<std::int64_t, Event>& mine = expected[t];
    std::minstd_rand rng(t + 1);
    for (int step = 0; step < kSteps; ++step) {
      const int dayOfJanuary = 1 + static_cast<int>(rng() % 31);
      const sys_days date = 2024y / 1 / dayOfJanuary;
      const unsigned op = rng() % 6;
      if (op <= 1 || mine.empty()) {
        StoreResult<Event> got = store->CreateEvent({owner, DateText(dayOfJanuary), "new"});
        ASSERT_EQ(got.err, nullptr);
        mine[got.value.ID] = got.value;
      } else if (op == 2) {
        auto victim = std::next(mine.begin(), static_cast<long>(rng() % mine.size()));
        StoreResult<Event> got =
            store->UpdateEvent({victim->first, DateText(dayOfJanuary), std::to_string(step)});
        ASSERT_EQ(got.err, nullptr);
        EXPECT_EQ(got.value, (Event{victim->first, owner, date, std::to_string(step)}));
        victim->second = got.value;
      } else if (op == 3) {
        auto victim = std::next(mine.begin(), static_cast<long>(rng() % mine.size()));
        ASSERT_EQ(store->DeleteEvent(victim->first), nullptr);
        mine.erase(victim);
      } else if (op == 4) {
        EXPECT_EQ(store->GetEventsForDay(owner, date).value, ExpectedBetween(mine, date, date));
        const sys_days monday =
            date - std::chrono::days{std::chrono::weekday{date}.iso_encoding() - 1};
        EXPECT_EQ(store->GetEventsForWeek(owner, date).value,
                  ExpectedBetween(mine, monday, monday + std::chrono::days{6}));
      } else {
        const std::int64_t other = 1 + static_cast<std::int64_t>(rng() % kThreads);
        const EventList got = store->GetEventsForMonth(other, date).value;
        if (!got) continue;
        EXPECT_FALSE(got->empty());
        EXPECT_TRUE(std::is_sorted(got->begin(), got->end(), Chronological));
        for (const Event& e : *got) EXPECT_EQ(e.UserID, other);
      }
    }
  });

  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(store->GetEventsForMonth(t + 1, 2024y / 1 / 1).value,
              ExpectedBetween(expected[t], 2024y / 1 / 1, 2024y / 1 / 31));
  }
}

// Half the threads delete the even IDs while the other half update every ID: an update either
// wins the race or finds the event gone, and nothing else is possible.
TEST(Concurrency, UpdatesRacingDeletesOfTheSameEvents) {
  constexpr std::int64_t kEvents = 400;
  auto store = NewService();
  for (std::int64_t i = 0; i < kEvents; ++i) {
    ASSERT_EQ(store->CreateEvent({7, "2024-01-15", "old"}).err, nullptr);
  }
  RunTogether([&](int t) {
    for (std::int64_t id = 1 + t / 2; id <= kEvents; id += kThreads / 2) {
      if (t % 2 == 0) {
        if (id % 2 == 0) {
          EXPECT_EQ(store->DeleteEvent(id), nullptr);
        }
        continue;
      }
      StoreResult<Event> got = store->UpdateEvent({id, "2024-02-20", "new"});
      if (id % 2 == 0 && got.err == &ErrEventNotFound) continue;
      ASSERT_EQ(got.err, nullptr) << id;
      EXPECT_EQ(got.value, (Event{id, 7, 2024y / 2 / 20, "new"}));
    }
  });

  EXPECT_EQ(store->GetEventsForDay(7, 2024y / 1 / 15).value, std::nullopt);
  StoreResult<EventList> moved = store->GetEventsForMonth(7, 2024y / 2 / 1);
  ASSERT_TRUE(moved.value);
  std::vector<std::int64_t> ids;
  for (const Event& e : *moved.value) ids.push_back(e.ID);
  std::vector<std::int64_t> odd;
  for (std::int64_t id = 1; id <= kEvents; id += 2) odd.push_back(id);
  EXPECT_EQ(ids, odd);
}

// Readers query one owner's month while writers move its events between days, rename them,
// and create and delete events of their own there. Every answer must be one the store held
// between two operations: the moved events each listed exactly once (a move is never half
// done), in order, with a title some writer gave, and at most the writers' own events besides.
TEST(Concurrency, ReadersSeeEveryChangeWholeOrNotAtAll) {
  constexpr std::int64_t kOwner = 7;
  constexpr int kEvents = 40;
  constexpr int kWriters = kThreads / 2;
  constexpr int kSteps = 400;
  auto store = NewService();
  std::set<std::int64_t> moved;
  for (int i = 0; i < kEvents; ++i) {
    StoreResult<Event> got = store->CreateEvent({kOwner, DateText(1 + i % 28), "start"});
    ASSERT_EQ(got.err, nullptr);
    moved.insert(got.value.ID);
  }
  RunTogether([&](int t) {
    std::minstd_rand rng(t + 1);
    for (int step = 0; step < kSteps; ++step) {
      if (t < kWriters) {
        const std::int64_t id = 1 + static_cast<std::int64_t>(rng() % kEvents);
        const std::string title = "w" + std::to_string(t);
        ASSERT_EQ(store->UpdateEvent({id, DateText(1 + rng() % 31), title}).err, nullptr);
        StoreResult<Event> mine = store->CreateEvent({kOwner, DateText(1 + rng() % 31), "own"});
        ASSERT_EQ(mine.err, nullptr);
        ASSERT_EQ(store->DeleteEvent(mine.value.ID), nullptr);
        continue;
      }
      const EventList got = store->GetEventsForMonth(kOwner, 2024y / 1 / 1).value;
      ASSERT_TRUE(got);
      EXPECT_TRUE(std::is_sorted(got->begin(), got->end(), Chronological));
      std::set<std::int64_t> seen;
      int others = 0;
      for (const Event& e : *got) {
        EXPECT_TRUE(seen.insert(e.ID).second) << "listed twice: " << e.ID;
        if (!moved.contains(e.ID)) {
          ++others;
          EXPECT_EQ(e.Title, "own");
          continue;
        }
        EXPECT_TRUE(e.Title == "start" || (e.Title.size() == 2 && e.Title[0] == 'w')) << e.Title;
      }
      EXPECT_EQ(seen.size() - static_cast<std::size_t>(others), moved.size());
      EXPECT_LE(others, kWriters);
    }
  });
}

}  // namespace
}  // namespace calendar
