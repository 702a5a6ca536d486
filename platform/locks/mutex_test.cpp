#include "platform/locks/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace locks {
namespace {

// A box of one value handed from one thread to another: each side waits for the other, so
// a Wait that kept the lock would stop both, one that woke nobody would stop one, and one that
// came back without the lock would race on the box.
class Box {
 public:
  void Put(int v) {
    MutexLock lock(mu_);
    while (full_) changed_.Wait(mu_);
    value_ = v;
    full_ = true;
    changed_.Signal();
  }
  int Take() {
    MutexLock lock(mu_);
    while (!full_) changed_.Wait(mu_);
    full_ = false;
    changed_.Signal();
    return value_;
  }

 private:
  Mutex mu_;
  CondVar changed_;
  bool full_ ABSL_GUARDED_BY(mu_) = false;
  int value_ ABSL_GUARDED_BY(mu_) = 0;
};

TEST(CondVar, HandsValuesBetweenThreads) {
  constexpr int kCount = 10000;
  Box box;
  std::thread producer([&box] {
    for (int i = 1; i <= kCount; ++i) box.Put(i);
  });
  long long sum = 0;
  for (int i = 1; i <= kCount; ++i) {
    const int v = box.Take();
    EXPECT_EQ(v, i);
    sum += v;
  }
  producer.join();
  EXPECT_EQ(sum, 1LL * kCount * (kCount + 1) / 2);
}

struct Gate {
  Mutex mu;
  CondVar opened;
  bool open ABSL_GUARDED_BY(mu) = false;
  int passed ABSL_GUARDED_BY(mu) = 0;
};

TEST(CondVar, SignalAllWakesEveryWaiter) {
  constexpr int kWaiters = 8;
  Gate gate;
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&gate] {
      MutexLock lock(gate.mu);
      while (!gate.open) gate.opened.Wait(gate.mu);
      ++gate.passed;
    });
  }
  {
    MutexLock lock(gate.mu);
    gate.open = true;
  }
  gate.opened.SignalAll();
  for (std::thread& t : waiters) t.join();
  MutexLock lock(gate.mu);
  EXPECT_EQ(gate.passed, kWaiters);
}

struct Counter {
  SharedMutex mu;
  long count ABSL_GUARDED_BY(mu) = 0;
};

// Two writers and two readers take the lock in turn and give the processor up while they hold
// it, so that the others often sleep on the lock until its release wakes them. A release that
// woke nobody would stop the test; a writer let in beside another holder would change the count
// under it.
TEST(SharedMutex, WritersAndReadersExcludeAndWakeEachOther) {
  constexpr int kRounds = 5000;
  Counter counter;
  std::atomic<int> changedUnder = 0;
  auto writer = [&] {
    for (int i = 0; i < kRounds; ++i) {
      WriterLock lock(counter.mu);
      const long mine = ++counter.count;
      std::this_thread::yield();
      if (counter.count != mine) ++changedUnder;
    }
  };
  auto reader = [&] {
    for (int i = 0; i < kRounds; ++i) {
      ReaderLock lock(counter.mu);
      const long seen = counter.count;
      std::this_thread::yield();
      if (counter.count != seen) ++changedUnder;
    }
  };
  std::thread threads[] = {std::thread(writer), std::thread(reader), std::thread(writer),
                           std::thread(reader)};
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(changedUnder, 0);
  ReaderLock lock(counter.mu);
  EXPECT_EQ(counter.count, 2L * kRounds);
}

}  // namespace
}  // namespace locks
