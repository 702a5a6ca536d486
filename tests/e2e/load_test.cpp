// Load and fault tests: many clients at once with a model of what each answer implies, a stop
// in the middle of traffic, a crowd of long answers read late, and thousands of idle
// connections. Bounded in count and time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// Drives the server with concurrent clients and compares its answers with results worked out here
// without it. In the model test each client owns one user ID, applies every change to its own map
// of events and checks queries against that map; after the threads are joined, the IDs they
// collected are checked together. The other tests stop the server under traffic, leave long
// answers unread and hold many idle connections, measuring the server's memory through /proc.
// Clients in the model test share no mutable state, while the stop test counts its results in
// atomics.
struct StoredEvent {
  sys_days date;
  std::string title;
};
using Model = std::map<std::int64_t, StoredEvent>;  // by ID

std::string DateText(sys_days d) {
  const year_month_day ymd{d};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

// The events of an answer's result, by ID.
Model ParseEvents(const std::string& body) {
  // The pattern matches one event object and ignores what surrounds it, so a single result and a
  // list parse alike and a null result gives an empty map. It takes titles without quotes, which
  // holds for the titles made here.
  static const std::regex kEvent(
      R"re(\{"id":(\d+),"user_id":-?\d+,"date":"(\d{4})-(\d\d)-(\d\d)T00:00:00Z","title":"([^"]*)"\})re");
  Model events;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), kEvent);
       it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    const year_month_day ymd{std::chrono::year(std::stoi(m[2])),
                             std::chrono::month(static_cast<unsigned>(std::stoi(m[3]))),
                             std::chrono::day(static_cast<unsigned>(std::stoi(m[4])))};
    events[std::stoll(m[1])] = StoredEvent{sys_days(ymd), m[5]};
  }
  return events;
}

// ISO 8601 year and week of a day: the week's Thursday decides the year.
std::pair<int, int> IsoWeek(sys_days d) {
  const unsigned weekday = std::chrono::weekday(d).iso_encoding();  // Monday 1 .. Sunday 7
  // Steps back to the week's Monday and on to its Thursday. For Sunday 2023-01-01 that is
  // 2022-12-29, 362 days after January 1, and 362 / 7 + 1 gives week 52 of 2022.
  const sys_days thursday = d - std::chrono::days(weekday - 1) + std::chrono::days(3);
  const std::chrono::year y = year_month_day(thursday).year();
  const sys_days jan1 = sys_days(y / std::chrono::January / 1);
  return {static_cast<int>(y), static_cast<int>((thursday - jan1).count() / 7 + 1)};
}

// Works out the answer the server should give. The model holds the events of one owner, so there
// is no user to filter by. A period other than "day" or "weekt" is taken as a month, and the year
// must match too.
Model Expected(const Model& model, const std::string& period, sys_days day) {
  Model want;
  const year_month_day q{day};
  for (const auto& [id, e] : model) {
    const year_month_day d{e.date};
    const bool match = period == "day"     ? e.date == day
                       : period == "weekt" ? IsoWeek(e.date) == IsoWeek(day)
                                           : d.year() == q.year() && d.month() == q.month();
    if (match) want[id] = e;
  }
  return want;
}

// With equal sizes and unique IDs, finding each event of a in b is enough; b can't hold an extra
// one.
bool SameEvents(const Model& a, const Model& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [id, e] : a) {
    const auto it = b.find(id);
    if (it == b.end() || it->second.date != e.date || it->second.title != e.title) return false;
  }
  return true;
}

// One client with its own owner: every answer must agree with the model it keeps.
struct ModelClient {
  // Must differ between clients, or one client's queries would return events that its model
  // doesn't know.
  std::int64_t owner;
  std::uint32_t seed;
  Model model;
  // Keeps the IDs of deleted events too, unlike the model, because the test counts every ID ever
  // given out.
  std::vector<std::int64_t> created;
  int failures = 0;
  int requests = 0;

  // Covers 2024-01-01 to 2024-04-29, leap day included. The read-back in Run has to span the same
  // months.
  sys_days RandomDay(std::mt19937& rng) {
    return sys_days(std::chrono::year(2024) / std::chrono::January / 1) +
           std::chrono::days(rng() % 120);
  }

  Answer Call(Client& c, const std::string& request) {
    ++requests;
    c.Send(request);
    return Parse(c.ReadAnswer());
  }

  // Counts every failure but reports the first five per client, so that one early disagreement
  // doesn't flood the output.
  void Check(bool ok, const std::string& what) {
    if (!ok && failures++ < 5) ADD_FAILURE() << "owner " << owner << ": " << what;
  }

  void Run(std::uint16_t port, int operations) {
    std::mt19937 rng(seed);
    Client c(port);
    for (int i = 0; i < operations; ++i) Step(c, rng, i);
    Model all;
    // January to April cover every day RandomDay can give; May is asked as well and must add
    // nothing. The merged months are then compared with the whole model, which also catches events
    // that no random query touched.
    for (int m = 1; m <= 5; ++m) {
      const sys_days day = sys_days(std::chrono::year(2024) / std::chrono::month(m) / 1);
      const Answer a = Call(
          c, Post("/events_for_month?user_id=" + std::to_string(owner) + "&date=" + DateText(day),
                  ""));
      for (auto& [id, e] : ParseEvents(a.body)) all[id] = e;
    }
    Check(SameEvents(all, model), "final read-back differs from the model");
  }

  void Step(Client& c, std::mt19937& rng, int i) {
    const unsigned pick = rng() % 100;
    // Of 100 picks, 40 create, 20 update, 12 delete and 28 query. An empty model forces a create,
    // since there is no event to choose and the remainder by its size would divide by zero.
    if (pick < 40 || model.empty()) return Create(c, rng, i);
    auto it = model.begin();
    std::advance(it, rng() % model.size());
    const std::int64_t id = it->first;
    if (pick < 60) return Update(c, rng, id, i);
    if (pick < 72) return Remove(c, id);
    return Query(c, rng);
  }

  void Create(Client& c, std::mt19937& rng, int i) {
    const sys_days day = RandomDay(rng);
    const std::string title = "o" + std::to_string(owner) + "-" + std::to_string(i);
    const Answer a =
        Call(c, Post("/create_event", "{\"user_id\":" + std::to_string(owner) + ",\"date\":\"" +
                                          DateText(day) + "\",\"title\":\"" + title + "\"}"));
    const Model got = ParseEvents(a.body);
    Check(a.status == 200 && got.size() == 1, "create: " + a.body);
    if (got.size() != 1) return;
    // The model stores what was sent, not what came back, so a wrongly stored date or title shows
    // up in later queries. Without exactly one event in the answer there is no ID to file it
    // under, hence the return above.
    model[got.begin()->first] = StoredEvent{day, title};
    created.push_back(got.begin()->first);
  }

  void Update(Client& c, std::mt19937& rng, std::int64_t id, int i) {
    // The ID must already be in the model, as Step ensures, because the lookup would otherwise
    // insert an empty event. The reference changes the model before the request is sent.
    StoredEvent& e = model[id];
    // This route takes the event's ID in the user_id field. One of date and title is sent, and the
    // answer must show the other unchanged.
    std::string body = "{\"user_id\":" + std::to_string(id);
    if (rng() % 2) {
      e.date = RandomDay(rng);
      body += ",\"date\":\"" + DateText(e.date) + "\"";
    } else {
      e.title = "u" + std::to_string(i);
      body += ",\"title\":\"" + e.title + "\"";
    }
    const Answer a = Call(c, Post("/update_event", body + "}"));
    const Model got = ParseEvents(a.body);
    Check(a.status == 200 && SameEvents(got, Model{{id, e}}), "update: " + a.body);
  }

  void Remove(Client& c, std::int64_t id) {
    const Answer a = Call(c, Post("/delete_event?id=" + std::to_string(id), ""));
    Check(a.status == 200, "delete: " + a.body);
    model.erase(id);
    // Deleting again must fail with 503, which shows that the first delete took effect and wasn't
    // merely acknowledged.
    const Answer again = Call(c, Post("/delete_event?id=" + std::to_string(id), ""));
    Check(again.status == 503, "second delete: " + again.body);
  }

  void Query(Client& c, std::mt19937& rng) {
    static const char* kPeriods[] = {"day", "weekt", "month"};
    const std::string period = kPeriods[rng() % 3];
    const sys_days day = RandomDay(rng);
    const Answer a = Call(c, Post("/events_for_" + period + "?user_id=" + std::to_string(owner) +
                                      "&date=" + DateText(day),
                                  ""));
    const Model want = Expected(model, period, day);
    Check(a.status == 200, "query status: " + a.head);
    if (want.empty()) {
      // An empty result is compared as text, because ParseEvents would also return an empty map
      // for a body it can't read.
      Check(a.body == "{\"result\":null}\n", "empty " + period + " query: " + a.body);
    } else {
      Check(SameEvents(ParseEvents(a.body), want), period + " query: " + a.body);
    }
  }
};

TEST(Load, ConcurrentClientsAgreeWithTheirModels) {
  Server server;
  constexpr int kClients = 8;
  constexpr int kOperations = 400;
  std::vector<ModelClient> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.push_back(
        ModelClient{1000 + t, static_cast<std::uint32_t>(t * 7919 + 1), {}, {}, 0, 0});
  }
  std::vector<std::thread> threads;
  // The threads hold references into the vector, so it must be filled before the first one starts
  // and not grow until they are joined.
  for (ModelClient& c : clients)
    threads.emplace_back([&c, &server] { c.Run(server.port(), kOperations); });
  for (std::thread& t : threads) t.join();

  std::set<std::int64_t> ids;
  std::size_t createdCount = 0;
  int requests = 0;
  for (const ModelClient& c : clients) {
    ids.insert(c.created.begin(), c.created.end());
    createdCount += c.created.size();
    requests += c.requests;
  }
  EXPECT_EQ(ids.size(), createdCount) << "identifiers given twice";
  // Identifiers are dense: every creation took the next one.
  if (!ids.empty()) {
    EXPECT_EQ(*ids.begin(), 1);
    // Distinct IDs with lowest 1 and highest equal to their count leave no gap. For three
    // creations, 1, 2 and 4 would pass the uniqueness check but fail here, as 4 is not 3.
    EXPECT_EQ(*ids.rbegin(), static_cast<std::int64_t>(createdCount));
  }
  std::printf("load: %d requests from %d clients, %zu events created\n", requests, kClients,
              createdCount);
}

TEST(Load, StopInTheMiddleOfTrafficLosesNoAnswer) {
  Server server;
  constexpr int kClients = 8;
  std::atomic<int> answers{0}, malformed{0}, unanswered{0};
  std::vector<std::thread> threads;
  static const std::regex kCreated(
      R"(\{"result":\{"id":\d+,"user_id":5,"date":"2024-01-15T00:00:00Z","title":"x"\}\}\n)");
  const std::string request =
      Post("/create_event", R"({"user_id":5,"date":"2024-01-15","title":"x"})");
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&] {
      // Bounds the loop if the server never stops; normally a thread ends when it can no longer
      // connect.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < deadline) {
        Client c(server.port());
        if (!c.connected()) return;  // the listener is gone
        for (;;) {
          c.Send(request);
          const std::string raw = c.ReadAnswer();
          if (raw.empty()) {
            ++unanswered;  // closed while idle, before the request was read
            break;
          }
          const Answer a = Parse(raw);
          // The pattern must match the whole body up to its newline, so an answer cut short by the
          // stop counts as malformed. A connection closed with no bytes at all is counted apart
          // and is allowed.
          if (a.status != 200 || !std::regex_match(a.body, kCreated)) ++malformed;
          ++answers;
          if (Field(a.head, "Connection") == "close") break;
        }
      }
    });
  }
  std::this_thread::sleep_for(milliseconds(500));
  server.process().Signal(StopSignal());
  // The server must exit with status 0 within ten seconds while the clients are still sending.
  EXPECT_EQ(server.process().Wait(milliseconds(10000)), 0);
  for (std::thread& t : threads) t.join();
  EXPECT_GT(answers.load(), 0);
  EXPECT_EQ(malformed.load(), 0);
  std::printf("stop under load: %d complete answers, %d requests met a closed connection\n",
              answers.load(), unanswered.load());
}

// The answer with its Date field's value taken out: the one part that two reads of the same
// answer may differ in.
std::string WithoutDate(std::string answer) {
  const std::size_t at = answer.find("\r\nDate: ");
  // The field's opening, line break included, is 8 characters long. The search for the end starts
  // at at + 2 to skip that same line break; starting at at would find it again instead of the one
  // after the value.
  if (at != std::string::npos) answer.erase(at + 8, answer.find("\r\n", at + 2) - (at + 8));
  return answer;
}

TEST(Load, CrowdOfLongAnswersUnreadAtFirstAllComplete) {
  // Many connections ask for the same long day with a small receive buffer and don't read at
  // first, as a crowd of slow or hostile clients would: each answer must still come whole and
  // be the one a client reading alone gets, and an everyday request meanwhile is answered.
  constexpr int kEvents = 2000;
  constexpr int kClients = 32;
  constexpr int kReceiveBuffer = 4096;
  Server server;
  {
    Client maker(server.port());
    const std::string padding(1000, 'p');
    for (int i = 0; i < kEvents; ++i) {
      ASSERT_TRUE(maker.Send(Post("/create_event", R"({"user_id":9,"date":"2024-02-01","title":")" +
                                                       std::to_string(i) + padding + "\"}")));
      ASSERT_EQ(Parse(maker.ReadAnswer()).status, 200) << "event " << i;
    }
  }
  const std::string query = Post("/events_for_day?user_id=9&date=2024-02-01", "");
  const std::string alone = WithoutDate(Exchange(server.port(), query));
  ASSERT_EQ(Parse(alone).status, 200);
  // Guards the test's premise: 2000 titles of over 1000 bytes make an answer above 2,000,000
  // bytes, far more than a 4096-byte receive buffer takes in.
  ASSERT_GT(alone.size(), std::size_t{kEvents} * 1000);

  std::vector<std::unique_ptr<Client>> crowd;
  for (int i = 0; i < kClients; ++i) {
    // Port 0 leaves the client unconnected, so the small buffer is set before the handshake, where
    // TCP settles its window scaling.
    auto c = std::make_unique<Client>(0);
    ASSERT_TRUE(c->SetReceiveBuffer(kReceiveBuffer));
    ASSERT_TRUE(c->Connect(server.port())) << "client " << i;
    ASSERT_TRUE(c->Send(query)) << "client " << i;
    crowd.push_back(std::move(c));
  }
  std::this_thread::sleep_for(SettlePause());
  EXPECT_EQ(
      Parse(Exchange(server.port(), Post("/events_for_day?user_id=1&date=2024-02-01", ""))).body,
      "{\"result\":null}\n");

  // All read at once: which of them the server serves first is its own affair.
  std::vector<std::string> answers(kClients);
  std::vector<std::thread> readers;
  for (int i = 0; i < kClients; ++i) {
    readers.emplace_back(
        [&answers, &crowd, i] { answers[i] = WithoutDate(crowd[i]->ReadAnswer()); });
  }
  for (std::thread& t : readers) t.join();
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(answers[i].size(), alone.size()) << "client " << i;
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print two answers of megabytes each.
    EXPECT_TRUE(answers[i] == alone) << "client " << i << ": not the answer read alone";
  }
}

// Returns -1 when the status file can't be read or has no VmRSS line. The number parse skips the
// leading blanks and stops at the unit.
long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(Load, ThousandsOfIdleConnectionsLeaveOthersServed) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);  // the server inherits it
  // A limit of 1024 gives 462 connections, and 5000 are reached from a limit of 10100. Small
  // limits take the fixed 50, which also keeps the unsigned subtraction from wrapping below 100.
  const int kConnections = static_cast<int>(
      std::min<rlim_t>(5000, limit.rlim_cur > 200 ? (limit.rlim_cur - 100) / 2 : 50));

  Server server;
  const pid_t pid = server.process().pid();
  const std::string ping = Post("/events_for_day?user_id=1&date=2024-01-15", "");
  // One request is served before the first reading, so that what the server sets up for it isn't
  // charged to the idle connections.
  EXPECT_EQ(Parse(Exchange(server.port(), ping)).status, 200);
  const long before = ResidentKiB(pid);

  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < kConnections; ++i) {
    auto c = std::make_unique<Client>(server.port());
    ASSERT_TRUE(c->connected()) << "connection " << i;
    // Every connection completes a request before it goes idle, so the server holds connections it
    // has really served.
    c->Send(ping);
    ASSERT_EQ(Parse(c->ReadAnswer()).status, 200) << "connection " << i;
    idle.push_back(std::move(c));
  }
  const long held = ResidentKiB(pid);
  // Each answer comes or the client's read gives up; how fast they come is the benchmarks' part.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Parse(Exchange(server.port(), ping)).status, 200);

  idle.clear();
  // Gives the server time to notice the closed connections before its memory is read again.
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ(Parse(Exchange(server.port(), ping)).status, 200);
  const long after = ResidentKiB(pid);
  std::printf(
      "idle connections: %d held, resident %ld KiB -> %ld KiB (%.0f bytes each) -> %ld KiB after "
      "close\n",
      kConnections, before, held, (held - before) * 1024.0 / kConnections, after);
#ifndef CAL_SANITIZED_SERVER
  if (UnderWine()) {
    GTEST_SKIP() << "the connections were served; the return of their memory is POSIX-only: "
                    "glibc's trim gives it back, Windows' heap keeps it within Wine's process";
  }
  // At least half of the growth must be given back, with 4096 KiB of slack for small runs. From
  // 10000 KiB up to 50000 KiB, the reading after the close may be at most 34096 KiB.
  EXPECT_LE(after - before, (held - before) / 2 + 4096) << "memory did not return after the close";
#endif
}

}  // namespace
}  // namespace e2e
