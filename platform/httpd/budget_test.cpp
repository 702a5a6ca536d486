// The memory budget: its grant, wait and release rules on their own, then an engine given a
// small budget, whose connections need far more than it holds in sum and all complete.
#include "platform/httpd/budget.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/httpd/httpd.h"
#include "platform/os/memory.h"
#include "tests/support/raw_client.h"

namespace httpd {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waiters on one budget, run on one io_context; each records the order it was granted in.
// Holders are named by number.
class BudgetTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kCapacity = 100;

  const void* Holder(int id) const { return &holders_[id]; }
  bool Take(int id, std::size_t bytes) { return budget_.TryAcquire(bytes, Holder(id)); }
  // Starts holder `id`, which has `held` already, asking for `bytes` more.
  void Wait(int id, std::size_t bytes, std::size_t held = 0) {
    asio::co_spawn(
        io_,
        [this, id, bytes, held]() -> asio::awaitable<void> {
          co_await budget_.Acquire(bytes, held, Holder(id));
          granted_.push_back(id);
        },
        asio::detached);
    Poll();
  }
  void Release(int id, std::size_t bytes) {
    budget_.Release(bytes, Holder(id));
    Poll();
  }
  // Runs what is ready; a context that ran out of work must be restarted first.
  void Poll() {
    io_.restart();
    io_.poll();
  }

  asio::io_context io_;
  MemoryBudget budget_{kCapacity};
  std::vector<int> granted_;
  int holders_[8] = {};
};

TEST_F(BudgetTest, GrantsWhatFitsAtOnce) {
  EXPECT_TRUE(Take(1, 60));
  EXPECT_TRUE(Take(2, 40));
  EXPECT_FALSE(Take(3, 1));
  EXPECT_EQ(budget_.used(), 100u);
  Release(1, 60);
  Release(2, 40);
  EXPECT_EQ(budget_.used(), 0u);
  Wait(3, 100);
  EXPECT_EQ(granted_, std::vector<int>{3});
}

TEST_F(BudgetTest, WaitersResumeInArrivalOrderAsMemoryComesBack) {
  ASSERT_TRUE(Take(0, 90));
  Wait(1, 50);
  Wait(2, 5);  // would fit, but comes after 1
  EXPECT_FALSE(Take(3, 5)) << "a newcomer must not pass those who wait";
  EXPECT_TRUE(granted_.empty());
  EXPECT_EQ(budget_.waiting(), 2u);
  Release(0, 30);  // 60 used: 1 still doesn't fit
  EXPECT_TRUE(granted_.empty());
  Release(0, 20);  // 40 used: 1 and then 2 fit
  EXPECT_EQ(granted_, (std::vector<int>{1, 2}));
  EXPECT_EQ(budget_.used(), 95u);
  EXPECT_EQ(budget_.waiting(), 0u);
}

TEST_F(BudgetTest, HoldersThatAllWaitAreNotDeadlocked) {
  // Three readers hold the whole budget between them and each needs more: nobody else will
  // give memory back, so the oldest goes past the budget, alone; what it asks for next is
  // granted at once, and the others wait until it is done.
  ASSERT_TRUE(Take(1, 50));
  ASSERT_TRUE(Take(2, 30));
  ASSERT_TRUE(Take(3, 20));
  Wait(1, 30, 50);
  EXPECT_EQ(granted_, std::vector<int>{}) << "the other holders may still give memory back";
  Wait(2, 30, 30);
  EXPECT_EQ(granted_, std::vector<int>{});
  Wait(3, 30, 20);
  EXPECT_EQ(granted_, std::vector<int>{1});
  Wait(1, 100, 80);
  EXPECT_EQ(granted_, (std::vector<int>{1, 1})) << "the one past the budget goes on growing";
  EXPECT_EQ(budget_.used(), 230u);
  EXPECT_EQ(budget_.waiting(), 2u) << "no second holder goes past the budget meanwhile";
  Release(1, 180);  // the first reader is done: 50 used, still all by waiters
  EXPECT_EQ(granted_, (std::vector<int>{1, 1, 2}));
  EXPECT_EQ(budget_.waiting(), 1u);
  Release(2, 60);
  EXPECT_EQ(granted_, (std::vector<int>{1, 1, 2, 3}));
  EXPECT_EQ(budget_.used(), 50u);
}

TEST_F(BudgetTest, GrantLargerThanTheBudgetGoesAlone) {
  ASSERT_TRUE(Take(0, 10));
  Wait(1, 250);
  Wait(2, 10);
  EXPECT_TRUE(granted_.empty());
  Release(0, 10);
  EXPECT_EQ(granted_, std::vector<int>{1}) << "granted once nothing else is held";
  Release(1, 250);
  EXPECT_EQ(granted_, (std::vector<int>{1, 2}));
}

TEST_F(BudgetTest, ChargedMemoryHoldsBackWaiters) {
  budget_.Charge(150);  // an answer already built, past the budget
  EXPECT_FALSE(Take(1, 1));
  Wait(1, 20);
  EXPECT_TRUE(granted_.empty());
  Release(0, 150);
  EXPECT_EQ(granted_, std::vector<int>{1});
}

TEST_F(BudgetTest, GrantGivesBackAllItHolds) {
  {
    Grant g(budget_, Holder(1));
    asio::co_spawn(io_, g.GrowTo(30, 0), asio::detached);
    Poll();
    EXPECT_EQ(g.bytes(), 30u);
    g.ChargeTo(120);
    EXPECT_EQ(g.bytes(), 120u);
    EXPECT_EQ(budget_.used(), 120u);
  }
  EXPECT_EQ(budget_.used(), 0u);
}

TEST(DefaultBudget, FollowsTheMemoryTheProcessMayUse) {
  const std::size_t limit = os::ProcessMemoryLimit();
  ASSERT_GT(limit, 0u) << "neither a cgroup limit nor the physical memory could be read";
  EXPECT_EQ(DefaultBudget(), std::clamp(limit / 8, kMinBudget, kMaxBudget));
}

// --- An engine on a small budget ---

using raw_client::Client;

// A sink that keeps every byte it is fed, and says so.
class KeepAll {
 public:
  bool Feed(std::string_view piece) {
    kept_.append(piece);
    return true;
  }
  std::size_t held() const { return kept_.capacity(); }
  std::size_t Finish(bool) { return kept_.size(); }

 private:
  std::string kept_;
};

asio::awaitable<std::size_t> ReadKeepingAll(BodyReader& body) { return ReadBody<KeepAll>(body); }

// The body of the long answer: more than the system's buffers of a socket hold (4 MiB here), so
// that its sending waits for a client that doesn't read.
constexpr std::size_t kLongAnswer = std::size_t{8} << 20;

class SmallBudgetTest : public ::testing::Test {
 protected:
  // Room for one large head at a time.
  static constexpr std::size_t kBudget = std::size_t{3} << 19;

  void SetUp() override { StartEngine(kBudget); }
  void StartEngine(std::size_t budget) {
    EngineOptions o;
    o.addr = "127.0.0.1:0";
    o.threads = 2;
    o.memoryBudget = budget;
    server_ = std::make_unique<Engine>(
        std::move(o), [this](ResponseWriter& w, Request& r) -> asio::awaitable<void> {
          if (r.path == "/long") {
            ++longAsked_;
            co_await w.Reserve(kLongAnswer);
            ++longBuilt_;
            w.WriteOwned(std::string(kLongAnswer, 'L'));
            co_return;
          }
          const std::size_t n = co_await ReadKeepingAll(*r.body);
          w.Write(std::to_string(r.header.Get("X-Pad").size()) + " " + std::to_string(n));
        });
    startThread_ = std::thread([this] { server_->Start(); });
    const auto until = Clock::now() + 5s;
    while (server_->port() == 0 && Clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_NE(server_->port(), 0);
  }
  void TearDown() override {
    server_->Stop(Clock::now() + 2s);
    startThread_.join();
  }

  std::unique_ptr<Engine> server_;
  std::thread startThread_;
  // Long answers asked for, and built once their memory was granted.
  std::atomic<int> longAsked_{0};
  std::atomic<int> longBuilt_{0};
};

// The body of an answer read by `client`, or "" when none came.
std::string BodyOf(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

TEST_F(SmallBudgetTest, ManyLargeHeadsAllComplete) {
  // Each head needs a grant of its own; twelve of them wait for one another, half sent, while
  // an everyday request passes them by.
  constexpr int kClients = 12;
  const std::string pad(200000, 'p');
  const std::string head =
      "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nX-Pad: " + pad + "\r\n";
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Client>(server_->port()));
    ASSERT_TRUE(clients.back()->Send(head.substr(0, head.size() / 2)));
  }
  Client everyday(server_->port());
  ASSERT_TRUE(everyday.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nhi"));
  EXPECT_EQ(BodyOf(everyday.ReadAnswer()), "0 2");

  // Sent from threads of their own: a head still waiting for its grant is not read, so its
  // sender may block until the heads granted before it are done.
  const std::string rest = head.substr(head.size() / 2) + "\r\n";
  std::vector<std::thread> senders;
  for (auto& c : clients) senders.emplace_back([&c, &rest] { c->Send(rest); });
  for (auto& c : clients) EXPECT_EQ(BodyOf(c->ReadAnswer()), "200000 0");
  for (std::thread& t : senders) t.join();
}

TEST_F(SmallBudgetTest, BodiesKeptPastTheBudgetAllComplete) {
  // Each reader keeps a body larger than the whole budget; they hold and wait in turn.
  constexpr int kClients = 4;
  constexpr std::size_t kBody = std::size_t{2} << 20;
  const std::string request =
      "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n" +
      std::string(kBody, 'b');
  std::vector<std::unique_ptr<Client>> clients;
  std::vector<std::thread> senders;
  for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<Client>(server_->port()));
  for (auto& c : clients) senders.emplace_back([&c, &request] { c->Send(request); });
  for (auto& c : clients) EXPECT_EQ(BodyOf(c->ReadAnswer()), "0 " + std::to_string(kBody));
  for (std::thread& t : senders) t.join();
}

// Room for two long answers.
class LongAnswerBudgetTest : public SmallBudgetTest {
 protected:
  void SetUp() override { StartEngine(5 * kLongAnswer / 2); }
};

TEST_F(LongAnswerBudgetTest, LongAnswersWaitForTheirMemory) {
  // Six clients ask for long answers and don't read them yet. Two fit in the budget and are
  // built; the others wait, unbuilt, until memory comes back, while an everyday request
  // passes them by. Once the clients read, every answer comes whole, framed as one chunk.
  constexpr int kClients = 6;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Client>(0));
    ASSERT_TRUE(clients.back()->SetReceiveBuffer(4096));
    ASSERT_TRUE(clients.back()->Connect(server_->port()));
    ASSERT_TRUE(clients.back()->Send("GET /long HTTP/1.1\r\nHost: h\r\n\r\n"));
  }
  const auto until = Clock::now() + 5s;
  while (longAsked_ < kClients && Clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(longAsked_, kClients);
  // A third answer built past the budget would be built at once; give it the time to show.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(longBuilt_, 2);

  Client everyday(server_->port());
  ASSERT_TRUE(everyday.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nhi"));
  EXPECT_EQ(BodyOf(everyday.ReadAnswer()), "0 2");

  // Read at once: which of them were granted first is the loops' to decide.
  const std::string want = "800000\r\n" + std::string(kLongAnswer, 'L') + "\r\n0\r\n\r\n";
  std::vector<std::string> got(kClients);
  std::vector<std::thread> readers;
  for (int i = 0; i < kClients; ++i) {
    readers.emplace_back([&, i] { got[i] = BodyOf(clients[i]->ReadAnswer()); });
  }
  for (std::thread& t : readers) t.join();
  for (int i = 0; i < kClients; ++i) EXPECT_TRUE(got[i] == want) << "client " << i;
  EXPECT_EQ(longBuilt_, kClients);
}

}  // namespace
}  // namespace httpd
