// Micro-benchmarks of the event store: the three period queries against stores of 1,000,
// 100,000 and 1,000,000 events, creations into stores of those sizes, updates that move events
// to another day and back, and the resident memory that one stored event costs.
//
// A store's events belong to events/10 owners (ten each on average) and fall on dates spread
// over three years; each has a 16-byte title. The memory is also measured with one event per
// owner and with a single owner of all events. Queries ask for the owner and day of
// events picked at random from the store, so each finds at least one event. The second
// argument is how many distinct queries are cycled through: few keep their part of the store
// in the processor's caches, many spread over the whole store and pay for reaching memory.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "internal/calendar/service.h"

namespace {

using namespace std::chrono_literals;
using calendar::Service;
using std::chrono::sys_days;

constexpr std::int64_t kDaysSpread = 3 * 365;
constexpr sys_days kFirstDay = 2023y / 1 / 1;

std::string DateText(sys_days date) {
  const std::chrono::year_month_day ymd{date};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return text;
}

std::string Title16(std::int64_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "event %010lld", static_cast<long long>(n % 10000000000));
  return text;
}

struct Probe {
  std::int64_t userID;
  sys_days date;
};

// Fills `store` with `events` events of events/perOwner owners; records each one's owner and
// date in `placed` when given.
void Fill(Service& store, std::int64_t events, std::int64_t perOwner, std::vector<Probe>* placed) {
  std::mt19937_64 rng(events);
  const std::int64_t owners = std::max<std::int64_t>(1, events / perOwner);
  for (std::int64_t i = 0; i < events; ++i) {
    const Probe p{1 + static_cast<std::int64_t>(rng() % owners),
                  kFirstDay + std::chrono::days{rng() % kDaysSpread}};
    if (store.CreateEvent({p.userID, DateText(p.date), Title16(i)}).err != nullptr) std::abort();
    if (placed != nullptr) placed->push_back(p);
  }
}

struct FilledStore {
  std::shared_ptr<Service> store = calendar::NewService();
  std::vector<Probe> placed;
};

// One store per size, made on first use and kept for the rest of the run.
const FilledStore& StoreOf(std::int64_t events) {
  static auto* stores = new std::map<std::int64_t, FilledStore>;
  auto [it, made] = stores->try_emplace(events);
  if (made) Fill(*it->second.store, events, 10, &it->second.placed);
  return it->second;
}

std::vector<Probe> ProbesOf(const FilledStore& filled, std::size_t count) {
  std::mt19937_64 rng(count);
  std::vector<Probe> probes;
  for (std::size_t i = 0; i < count; ++i) {
    probes.push_back(filled.placed[rng() % filled.placed.size()]);
  }
  return probes;
}

using Getter = calendar::StoreResult<calendar::EventList> (Service::*)(std::int64_t, sys_days);

void RunQueries(benchmark::State& state, Getter getter) {
  const FilledStore& filled = StoreOf(state.range(0));
  const std::vector<Probe> probes = ProbesOf(filled, static_cast<std::size_t>(state.range(1)));
  std::size_t next = 0;
  std::int64_t found = 0;
  for (auto _ : state) {
    const Probe& p = probes[next];
    next = next + 1 == probes.size() ? 0 : next + 1;
    calendar::StoreResult<calendar::EventList> got = (*filled.store.*getter)(p.userID, p.date);
    found += got.value ? static_cast<std::int64_t>(got.value->size()) : 0;
    benchmark::DoNotOptimize(got);
  }
  state.counters["found_per_query"] =
      benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}

void BM_Day(benchmark::State& state) { RunQueries(state, &Service::GetEventsForDay); }
void BM_Week(benchmark::State& state) { RunQueries(state, &Service::GetEventsForWeek); }
void BM_Month(benchmark::State& state) { RunQueries(state, &Service::GetEventsForMonth); }

void QueryArgs(benchmark::internal::Benchmark* b) {
  for (std::int64_t probes : {16, 65536}) {
    for (std::int64_t events : {1000, 100000, 1000000}) b->Args({events, probes});
  }
  b->ArgNames({"events", "queries"});
}

// Creations as the load benchmark sends them: 1000 owners in turn, dates cycling through a
// year. The requests are made before the timing; what is timed is the store's own work, which
// grows with the store: arg is how many events it holds before the 100,000 timed ones.
void BM_Create(benchmark::State& state) {
  constexpr std::int64_t kTimed = 100000;
  auto request = [](std::int64_t n) {
    char date[16];
    std::snprintf(date, sizeof date, "2024-%02d-%02d", static_cast<int>(n % 12 + 1),
                  static_cast<int>(n % 28 + 1));
    char title[32];
    std::snprintf(title, sizeof title, "bench event %05d", static_cast<int>(n % 100000));
    return calendar::CreateEventRequest{n % 1000 + 1, date, title};
  };
  const std::int64_t before = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    auto store = calendar::NewService();
    for (std::int64_t n = 0; n < before; ++n) {
      if (store->CreateEvent(request(n)).err != nullptr) std::abort();
    }
    std::vector<calendar::CreateEventRequest> timed;
    for (std::int64_t n = before; n < before + kTimed; ++n) timed.push_back(request(n));
    state.ResumeTiming();
    for (calendar::CreateEventRequest& req : timed) {
      if (store->CreateEvent(std::move(req)).err != nullptr) std::abort();
    }
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kTimed);
}

// Updates of events picked at random in the query stores, each moving its event to the next day
// and the following one moving it back, so that the store is as it was after each pair. An
// update finds the event by its ID alone, as a client's does.
void BM_Update(benchmark::State& state) {
  const FilledStore& filled = StoreOf(state.range(0));
  std::mt19937_64 rng(state.range(0));
  std::vector<calendar::UpdateEventRequest> updates;
  for (int i = 0; i < 4096; ++i) {
    const std::size_t k = rng() % filled.placed.size();
    const auto id = static_cast<std::int64_t>(k + 1);
    updates.push_back({id, DateText(filled.placed[k].date + std::chrono::days{1}), ""});
    updates.push_back({id, DateText(filled.placed[k].date), ""});
  }
  std::size_t next = 0;
  for (auto _ : state) {
    if (filled.store->UpdateEvent(updates[next]).err != nullptr) std::abort();
    next = next + 1 == updates.size() ? 0 : next + 1;
  }
  // An odd count leaves one event moved: put it back, for the benchmarks after this one.
  if (next % 2 == 1 && filled.store->UpdateEvent(updates[next]).err != nullptr) std::abort();
}

// Resident set size of this process in bytes, from /proc/self/status.
double ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024;
  }
  return 0;
}

// Runs first, before the query stores exist, so that the growth it sees is the store's own.
// Free memory is handed back to the system before each reading: what is counted is what the
// store holds, not the pages its growth left free in the heap (the hash table's old arrays, say),
// and the next store cannot grow into pages already counted.
void BM_MemoryPerEvent(benchmark::State& state) {
  const std::int64_t events = state.range(0);
  double perEvent = 0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    const double before = ResidentBytes();
    state.ResumeTiming();
    auto store = calendar::NewService();
    Fill(*store, events, state.range(1), nullptr);
    state.PauseTiming();
    malloc_trim(0);
    perEvent = (ResidentBytes() - before) / static_cast<double>(events);
    store.reset();
    malloc_trim(0);
    state.ResumeTiming();
  }
  state.counters["bytes_per_event"] = perEvent;
}

BENCHMARK(BM_MemoryPerEvent)
    ->ArgNames({"events", "per_owner"})
    ->Args({1000000, 10})
    ->Args({1000000, 1})
    ->Args({1000000, 1000000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Create)->ArgName("stored")->Arg(0)->Arg(100000)->Arg(1000000)->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_Day)->Apply(QueryArgs);
BENCHMARK(BM_Week)->Apply(QueryArgs);
BENCHMARK(BM_Month)->Apply(QueryArgs);
BENCHMARK(BM_Update)->ArgName("events")->Arg(1000)->Arg(100000)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();
