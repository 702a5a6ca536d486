#include "platform/locks/mutex.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace locks
