// request_memory BINARY [CONNECTIONS] [IDLE_CONNECTIONS]: what one request costs the real service
// in resident memory, shape by shape, and what a connection keeps once it is idle again.
//
//   build/release/bench/request_memory build/calendar-server        (CONNECTIONS 4, IDLE 1000)
//
// For each request shape it starts BINARY on a free loopback port, opens CONNECTIONS + 1
// connections and, with them all open and idle, reads the server's VmRSS ("fresh"). Then one
// request goes alone on the first connection and the same request at once on the other
// CONNECTIONS; before each of the two, VmHWM is reset through /proc/PID/clear_refs (or, where
// that is refused, VmRSS is sampled every millisecond while the requests are in flight):
//   peak alone     VmHWM after the answer minus VmRSS before the request;
//   peak at once   the same for the CONNECTIONS requests together, divided by CONNECTIONS;
//   idle kept      VmRSS with every connection answered and idle minus the fresh VmRSS, divided
//                  by the connection count;
//   after close    VmRSS once all the connections are closed, minus the fresh VmRSS.
// These are resident pages, not live heap: memory the allocator caches after a free counts as
// kept (and "after close" is mostly that). So each shape runs a second time on a server started
// with glibc tunables that give freed memory back at once ("trimmed"): what is still kept then
// is held by the connections themselves. Peaks and times come from the first, plain run.
// Serve time runs from a request's first byte sent to its answer's last byte read.
// Last, a fresh server gets IDLE_CONNECTIONS connections that each send one 1 MiB head of tiny
// fields, a few at a time, and stay open: the growth over the server with no connection. It stops
// early once the growth passes a cap (4 GiB or a quarter of the free memory, the smaller), and
// then tells the count reached.
//
// Targets printed beside the figures: peak <= 2 x the request's bytes + 4 MiB; idle kept <= 64
// KiB a connection more than a fresh one; all IDLE_CONNECTIONS together < 100 MiB. The program
// measures: it exits 0 whether the targets are met or not, and 1 only when it can't measure.
// Traffic goes to 127.0.0.1 only; each server is killed by its PID when its shape is done.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/server_child.h"

namespace {

using bench::Clock;
using std::chrono::milliseconds;

constexpr long kMiB = 1024;  // in KiB, the unit of /proc/PID/status
constexpr std::size_t kFormBytes = 10485760;
constexpr auto kShapeTimeout = std::chrono::seconds(120);
constexpr auto kSettle = milliseconds(150);  // lets the server finish what follows an answer
constexpr int kIdleBatch = 8;                // heads sent at once in the idle check
constexpr long kTargetSlackKiB = 4 * kMiB;
constexpr long kTargetIdleKiB = 64;
constexpr long kTargetAllIdleKiB = 100 * kMiB;

// Allocator settings under which glibc gives freed memory back at once: no trim threshold, and
// blocks from 64 KiB on mapped apart (the threshold no longer rises as blocks are freed).
constexpr const char* kEagerTrim =
    "glibc.malloc.trim_threshold=0:glibc.malloc.mmap_threshold=65536";

// One run of the binary, killed by its PID when this goes; with `eagerTrim`, under kEagerTrim.
class Server : public bench::ServerChild {
 public:
  Server(const char* binary, bool eagerTrim)
      : ServerChild(binary, {.glibcTunables = eagerTrim ? kEagerTrim : ""}) {}
  long rssKiB() const { return RssKiB(); }
};

// The server's peak resident size over a stretch of time: VmHWM reset at the start where the
// kernel lets us, else VmRSS sampled by a thread of ours.
class PeakMeter {
 public:
  explicit PeakMeter(const Server& server) : pid_(server.pid()) {
    if (server.ResetPeak()) return;
    sampled_ = true;
    sampler_ = std::thread([this] {
      while (!stop_) {
        peak_ = std::max(peak_.load(), bench::StatusKiB(pid_, "VmRSS:"));
        std::this_thread::sleep_for(milliseconds(1));
      }
    });
  }
  ~PeakMeter() { Stop(); }
  PeakMeter(const PeakMeter&) = delete;
  PeakMeter& operator=(const PeakMeter&) = delete;

  long peakKiB() {
    Stop();
    return sampled_ ? std::max(peak_.load(), bench::StatusKiB(pid_, "VmRSS:"))
                    : bench::StatusKiB(pid_, "VmHWM:");
  }
  static inline bool everSampled = false;

 private:
  void Stop() {
    stop_ = true;
    if (sampler_.joinable()) sampler_.join();
    everSampled = everSampled || sampled_;
  }
  pid_t pid_;
  bool sampled_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_{0};
  std::thread sampler_;
};

// ---- requests on the wire

struct Answer {
  int status = 0;     // 0: no whole answer came
  double millis = 0;  // first byte sent to the answer's last byte read
};

// One request on one connection, sent and answered without blocking the others.
struct Exchange {
  int fd = -1;
  const std::string* request = nullptr;
  std::size_t sent = 0;
  std::string got;
  bool done = false;
  Clock::time_point start{};
  Answer answer;
};

void Finish(Exchange& x) {
  x.done = true;
  x.answer.millis = std::chrono::duration<double, std::milli>(Clock::now() - x.start).count();
  x.answer.status = bench::AnswerStatus(x.got);
}

void SendSome(Exchange& x) {
  if (x.sent == 0) x.start = Clock::now();
  const std::size_t n = std::min<std::size_t>(x.request->size() - x.sent, 1 << 20);
  const ssize_t put = ::send(x.fd, x.request->data() + x.sent, n, MSG_NOSIGNAL);
  if (put > 0) x.sent += static_cast<std::size_t>(put);
  // An answer before the whole request (an early refusal) ends the sending, not the exchange.
  if (put < 0 && errno != EAGAIN && errno != EINTR) x.sent = x.request->size();
}

void ReadSome(Exchange& x) {
  char chunk[65536];
  const ssize_t n = ::recv(x.fd, chunk, sizeof chunk, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n > 0) x.got.append(chunk, static_cast<std::size_t>(n));
  if (bench::AnswerComplete(x.got, n <= 0)) Finish(x);
}

// Sends request i on fds[i], all at once, and reads the answers; gives up at `deadline`, or once
// the server's VmRSS passes capKiB (its answers then have status 0).
std::vector<Answer> ExchangeAll(const std::vector<int>& fds,
                                const std::vector<std::string>& requests, const Server& server,
                                Clock::time_point deadline, long capKiB) {
  std::vector<Exchange> xs;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    xs.emplace_back();
    xs.back().fd = fds[i];
    xs.back().request = &requests[i];
  }
  std::vector<pollfd> polls(xs.size());
  auto lastCheck = Clock::now();
  for (std::size_t open = xs.size(); open > 0 && Clock::now() < deadline;) {
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const bool sending = xs[i].sent < xs[i].request->size();
      polls[i] = {xs[i].done ? -1 : xs[i].fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)),
                  0};
    }
    if (::poll(polls.data(), polls.size(), 50) < 0 && errno != EINTR) bench::Fail("poll");
    for (std::size_t i = 0; i < xs.size(); ++i) {
      if (polls[i].revents & POLLOUT) SendSome(xs[i]);
      if (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) ReadSome(xs[i]);
      if (xs[i].done && polls[i].fd >= 0) --open;
    }
    if (Clock::now() - lastCheck > milliseconds(20)) {
      lastCheck = Clock::now();
      if (server.rssKiB() > capKiB) break;
    }
  }
  std::vector<Answer> answers;
  for (const Exchange& x : xs) answers.push_back(x.done ? x.answer : Answer{});
  return answers;
}

std::vector<int> OpenConnections(const Server& server, int count) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    const int fd = bench::ConnectLoopback(server.port());
    if (fd < 0) bench::Fail("connect");
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    fds.push_back(fd);
  }
  return fds;
}

void CloseAll(std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
  fds.clear();
}

// ---- the request shapes

std::string Repeat(std::string_view piece, std::size_t times) {
  std::string s;
  s.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) s.append(piece);
  return s;
}

// As many copies of `piece` as fit in `room` bytes.
std::string Fill(std::string_view piece, std::size_t room) {
  return Repeat(piece, room / piece.size());
}

std::string Post(std::string_view target, std::string_view headers, std::string_view body) {
  std::string r = "POST ";
  r.append(target).append(" HTTP/1.1\r\nHost: b\r\n").append(headers);
  if (!body.empty()) r.append("Content-Length: " + std::to_string(body.size()) + "\r\n");
  return r.append("\r\n").append(body);
}

constexpr std::string_view kDay = "/events_for_day?user_id=1&date=2024-01-01";
constexpr std::string_view kFormType = "Content-Type: application/x-www-form-urlencoded\r\n";
constexpr std::string_view kFields = "user_id=1&date=2024-01-01&title=x";
constexpr std::string_view kBoundary = "b0undary";
// A head of this much leaves room for the request line and the fixed fields under the limit.
constexpr std::size_t kHeadRoom = bench::kHeadBytes - 256;
constexpr std::size_t kFormRoom = 3400000 * 3;  // 3.4 million "a=&", 9.7 MiB
static_assert(kFormRoom + 64 < kFormBytes, "the form's pairs and fields fit under the limit");

std::string MultipartPart(std::string_view name, std::string_view value) {
  std::string p = "--";
  p.append(kBoundary).append("\r\nContent-Disposition: form-data; name=\"").append(name);
  return p.append("\"\r\n\r\n").append(value).append("\r\n");
}

std::string SmallCreate() {
  return Post("/create_event", "Content-Type: application/json\r\n",
              R"({"user_id":1,"date":"2024-01-01","title":"x"})");
}

std::string HeadOfTinyFields() { return Post(kDay, Fill("a:\r\n", kHeadRoom), ""); }

struct Shape {
  const char* name;
  int wantStatus;   // what the service answers today
  bool withEvents;  // one event per connection created first, for updates and deletes to find
  // The request sent on connection `id` - 1; event `id` is that connection's own to delete.
  std::string (*request)(int id);
};

const Shape kShapes[] = {
    {"small JSON create (the floor)", 200, false, [](int) { return SmallCreate(); }},
    {"1 MiB head of 'a:' fields", 200, false, [](int) { return HeadOfTinyFields(); }},
    {"one 1 MiB header value", 200, false,
     [](int) { return Post(kDay, "X-Big: " + Fill("a", kHeadRoom) + "\r\n", ""); }},
    {"1 MiB query of 'a=&' pairs", 200, false,
     [](int) {
       return Post("/events_for_day?" + Fill("a=&", kHeadRoom) + "user_id=1&date=2024-01-01", "",
                   "");
     }},
    {"the same query with one escape", 200, false,
     [](int) {
       return Post("/events_for_day?b=%20&" + Fill("a=&", kHeadRoom) + "user_id=1&date=2024-01-01",
                   "", "");
     }},
    {"1 MiB path of '/a' segments", 404, false,
     [](int) { return Post(Fill("/a", kHeadRoom), "", ""); }},
    {"create, 9.7 MiB form of 'a=&'", 200, false,
     [](int) { return Post("/create_event", kFormType, Fill("a=&", kFormRoom).append(kFields)); }},
    {"update, 9.7 MiB form of 'a=&'", 200, true,
     [](int) {
       return Post("/update_event", kFormType,
                   Fill("a=&", kFormRoom) + "id=1&date=2024-01-01&title=x");
     }},
    {"delete, 9.7 MiB form of 'a=&'", 200, true,
     [](int id) {
       return Post("/delete_event", kFormType, Fill("a=&", kFormRoom) + "id=" + std::to_string(id));
     }},
    {"create, 9 MiB JSON of small values", 200, false,
     [](int) {
       std::string body = R"({"user_id":1,"date":"2024-01-01","title":"x","z":[)";
       body.append(Fill("0,", 9 << 20)).append("0]}");
       return Post("/create_event", "Content-Type: application/json\r\n", body);
     }},
    {"delete, multipart of 999 tiny parts", 200, true,
     [](int id) {
       std::string body = Repeat(MultipartPart("a", ""), 999);
       body.append(MultipartPart("id", std::to_string(id))).append("--").append(kBoundary);
       return Post("/delete_event",
                   "Content-Type: multipart/form-data; boundary=" + std::string(kBoundary) + "\r\n",
                   body.append("--\r\n"));
     }},
};

// Serves `requests`, each on a connection of its own at once, and closes the connections; says
// so on standard error when an answer's status is not `want`.
void ServeSmall(const Server& server, const std::vector<std::string>& requests, int want) {
  std::vector<int> fds = OpenConnections(server, static_cast<int>(requests.size()));
  for (const Answer& a :
       ExchangeAll(fds, requests, server, Clock::now() + kShapeTimeout, 1L << 40)) {
    if (a.status != want) std::fprintf(stderr, "preparing: status %d, not %d\n", a.status, want);
  }
  CloseAll(fds);
}

// Creates `events` events, then has small requests served on `connections` connections at once,
// so that what each server thread sets up once (its allocator arena, its scratch buffers) is in
// the fresh figure and not counted as kept by the connections measured after.
void Prepare(const Server& server, int events, int connections) {
  for (int i = 0; i < events; ++i) ServeSmall(server, {SmallCreate()}, 200);
  const std::string missing = Post("/update_event", "Content-Type: application/json\r\n",
                                   R"({"user_id":999999,"date":"2024-01-01","title":"x"})");
  for (int round = 0; round < 2; ++round) {
    ServeSmall(server, std::vector<std::string>(connections, Post(kDay, "", "")), 200);
    ServeSmall(server, std::vector<std::string>(connections, missing), 503);
  }
}

// ---- measuring

struct Row {
  std::size_t bytes = 0;
  std::vector<int> statuses;  // alone first
  long peakAloneKiB = 0;
  long peakAtOnceKiB = 0;   // per request
  long idleKeptKiB = 0;     // per connection
  long idleTrimmedKiB = 0;  // the same under kEagerTrim: what the connection itself still holds
  long afterCloseKiB = 0;
  double aloneMillis = 0;
  double atOnceMedianMillis = 0;
  bool complete = true;
};

long CapKiB() { return std::min(4 * 1024 * kMiB, bench::MemAvailableKiB() / 4); }

// Sends requests[i] on fds[i] and returns the peak growth over the VmRSS before them.
long MeasurePeak(const Server& server, const std::vector<int>& fds,
                 const std::vector<std::string>& requests, std::vector<Answer>& answers) {
  PeakMeter meter(server);
  const long before = server.rssKiB();
  answers = ExchangeAll(fds, requests, server, Clock::now() + kShapeTimeout, before + CapKiB());
  return meter.peakKiB() - before;
}

Row Measure(const char* binary, const Shape& shape, int connections, bool eagerTrim) {
  Server server(binary, eagerTrim);
  Prepare(server, shape.withEvents ? connections + 1 : 0, connections + 1);
  std::vector<int> fds = OpenConnections(server, connections + 1);
  std::vector<std::string> requests;
  for (int i = 0; i <= connections; ++i) requests.push_back(shape.request(i + 1));
  std::this_thread::sleep_for(kSettle);
  const long fresh = server.rssKiB();

  Row row;
  row.bytes = requests[0].size();
  std::vector<Answer> alone, atOnce;
  row.peakAloneKiB = MeasurePeak(server, {fds[0]}, {requests[0]}, alone);
  std::this_thread::sleep_for(kSettle);
  row.peakAtOnceKiB =
      MeasurePeak(server, std::vector<int>(fds.begin() + 1, fds.end()),
                  std::vector<std::string>(requests.begin() + 1, requests.end()), atOnce) /
      connections;
  std::this_thread::sleep_for(kSettle);
  row.idleKeptKiB = (server.rssKiB() - fresh) / (connections + 1);
  CloseAll(fds);
  std::this_thread::sleep_for(kSettle);
  row.afterCloseKiB = server.rssKiB() - fresh;

  row.aloneMillis = alone[0].millis;
  std::vector<double> times;
  for (const std::vector<Answer>* list : {&alone, &atOnce}) {
    for (const Answer& a : *list) {
      row.statuses.push_back(a.status);
      row.complete = row.complete && a.status != 0;
    }
  }
  for (const Answer& a : atOnce) times.push_back(a.millis);
  std::sort(times.begin(), times.end());
  row.atOnceMedianMillis = times[times.size() / 2];
  return row;
}

std::string StatusText(const Row& row, int want) {
  std::vector<int> seen = row.statuses;
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  std::string s;
  for (int status : seen) s += (s.empty() ? "" : "/") + (status ? std::to_string(status) : "none");
  if (seen != std::vector<int>{want}) s += " (today " + std::to_string(want) + ")";
  return s;
}

// "pass"; "cache" when only the allocator's cache, gone under kEagerTrim, passes the target;
// "FAIL" when the connection itself keeps more.
const char* IdleVerdict(const Row& row) {
  if (!row.complete) return "none";
  if (row.idleTrimmedKiB > kTargetIdleKiB) return "FAIL";
  return row.idleKeptKiB > kTargetIdleKiB ? "cache" : "pass";
}

void PrintRow(const Shape& shape, const Row& row) {
  const long targetKiB = static_cast<long>(2 * row.bytes / 1024) + kTargetSlackKiB;
  const bool peakOk = std::max(row.peakAloneKiB, row.peakAtOnceKiB) <= targetKiB;
  std::printf(
      "| %-36s | %8zu | %-6s | %10.1f | %11.1f | %6.1f | %-4s | %9ld | %7ld | %-5s | %10.1f | "
      "%8.1f | %10.1f |\n",
      shape.name, row.bytes, StatusText(row, shape.wantStatus).c_str(), row.peakAloneKiB / 1024.0,
      row.peakAtOnceKiB / 1024.0, targetKiB / 1024.0,
      row.complete ? (peakOk ? "pass" : "FAIL") : "none", row.idleKeptKiB, row.idleTrimmedKiB,
      IdleVerdict(row), row.afterCloseKiB / 1024.0, row.aloneMillis, row.atOnceMedianMillis);
}

// The server's growth with `count` connections that each sent one 1 MiB head of tiny fields,
// over the server with none; stops early at the memory cap.
void MeasureIdleHeads(const char* binary, int count) {
  Server server(binary, false);
  Prepare(server, 0, kIdleBatch);
  std::this_thread::sleep_for(kSettle);
  const long none = server.rssKiB();
  std::vector<int> fds = OpenConnections(server, count);
  std::this_thread::sleep_for(kSettle);
  const long fresh = server.rssKiB();
  const long cap = none + CapKiB();
  const std::vector<std::string> heads(kIdleBatch, HeadOfTinyFields());
  const auto deadline = Clock::now() + 5 * kShapeTimeout;
  int answered = 0, sent = 0;
  const auto start = Clock::now();
  while (sent < count && server.rssKiB() < cap && Clock::now() < deadline) {
    const int n = std::min(kIdleBatch, count - sent);
    const std::vector<int> batch(fds.begin() + sent, fds.begin() + sent + n);
    // The cap is checked between batches, so a count of whole batches is measured; a batch may
    // pass it by what its heads hold in flight.
    for (const Answer& a : ExchangeAll(batch, {heads.begin(), heads.begin() + n}, server, deadline,
                                       cap + CapKiB() / 2)) {
      answered += a.status == 200;
    }
    sent += n;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(kSettle);
  const long growth = server.rssKiB() - none;
  std::printf("\n%d idle connections after one 1 MiB head of 'a:' fields each:\n", count);
  std::printf("  fresh connections alone:  %+.1f MiB\n", (fresh - none) / 1024.0);
  std::printf("  heads sent on %d, answered 200 on %d, in %.1f s\n", sent, answered, seconds);
  std::printf("  growth over no connection: %+.1f MiB (%.1f KiB a connection)", growth / 1024.0,
              static_cast<double>(growth) / std::max(answered, 1));
  if (sent < count) {
    std::printf(", stopped at the memory cap: about %.0f MiB for %d",
                growth / 1024.0 * count / std::max(answered, 1), count);
  }
  std::printf("; target < %ld MiB: %s\n", kTargetAllIdleKiB / kMiB,
              answered == count && growth < kTargetAllIdleKiB ? "pass" : "FAIL");
  CloseAll(fds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s BINARY [CONNECTIONS] [IDLE_CONNECTIONS]\n", argv[0]);
    return 2;
  }
  const char* binary = argv[1];
  const int connections = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
  const int idle = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1000;
  // Room for the idle connections and a few more, in this process and (inherited) the server's.
  bench::RaiseFileLimit(std::max(idle, connections + 1));
  ::signal(SIGPIPE, SIG_IGN);

  std::printf(
      "Each shape on a fresh server: one request alone, then %d at once on %d other "
      "connections; %d connections in all.\n",
      connections, connections, connections + 1);
  std::printf(
      "| %-36s | %8s | %-6s | %10s | %11s | %6s | %-4s | %9s | %7s | %-5s | %10s | %8s | %10s "
      "|\n",
      "shape", "bytes", "status", "peak alone", "peak at once", "target", "peak", "idle kept",
      "trimmed", "idle", "closed", "ms alone", "ms at once");
  std::printf("|---|--:|---|--:|--:|--:|---|--:|--:|---|--:|--:|--:|\n");
  for (const Shape& shape : kShapes) {
    Row row = Measure(binary, shape, connections, false);
    const Row trimmed = Measure(binary, shape, connections, true);
    row.idleTrimmedKiB = trimmed.idleKeptKiB;
    row.complete = row.complete && trimmed.complete;
    PrintRow(shape, row);
    std::fflush(stdout);
  }
  std::printf(
      "peak (MiB, from VmHWM%s): growth for the request alone / per request of the %d at "
      "once;\n  target (MiB) 2 x bytes + 4 MiB.\n"
      "idle kept (KiB): VmRSS a connection kept, idle, over a fresh one, target <= %ld KiB;\n"
      "  it counts what the allocator caches after a free. trimmed: the same with the server\n"
      "  run under GLIBC_TUNABLES=%s,\n  which gives freed memory back at once: what the "
      "connection itself holds. idle: pass,\n  cache (only the allocator's cache is over) or "
      "FAIL (the connection holds more).\n"
      "closed (MiB): VmRSS still held over the fresh state once all are closed.\n"
      "ms: serve time alone / median of those at once.\n",
      PeakMeter::everSampled ? ", or VmRSS sampled every ms" : "", connections, kTargetIdleKiB,
      kEagerTrim);
  MeasureIdleHeads(binary, idle);
  return 0;
}
