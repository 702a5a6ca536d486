// crowd BINARY [HEADS [ROWS]]: the real service under hostile crowds of clients, row by row, each
// row on a fresh server started on a free loopback port:
//
//   build/release/bench/crowd build/calendar-server              (HEADS 6000, every row)
//   build/release/bench/crowd build/calendar-server 6000 2,4     (the second and fourth rows)
//
//   descriptor limit   the server started with a soft RLIMIT_NOFILE of 1024 (the hard limit
//                      stays); 3000 clients connect and each sends one everyday request
//   partial heads      HEADS clients each send a 1 MiB head without its end and wait; the heads
//                      are completed at the end of the row
//   multipart deletes  48 at once, each with one 32 MiB file part before the id
//   JSON creates       48 at once, each with a 32 MiB string under a key the record doesn't read
//   1 GiB file part    one delete whose file part is 1 GiB
//   mix                1000 partial heads, 16 deletes and 16 creates as above, 200 everyday
//                      clients
//   memory limit       the server in a child of this process's memory cgroup, limited to 1 GiB;
//                      100 events created first, then 3000 partial heads and 48 deletes as above;
//                      whether the server lives and still has all 100 events. Skipped, and said
//                      so, where no child cgroup can be made.
//
// and then crowds of long answers, rows 8 to 11, each on a server filled with one long day of
// one user (100-byte titles: 100 000 events answer 16.6 MB), which a client reading alone, on
// a server of its own, has read first:
//
//   long day, 200      200 clients with a 4 KiB receive buffer (SO_RCVBUF) each send the long
//                      day's query and read nothing until the server's resident size has held
//                      still for 1 s and 2 s more have passed; then they read (their receive
//                      buffers raised to 64 KiB, so that the answers come in seconds), each
//                      answer held against the one read alone as it comes
//   long day, 1000     the same with 1000 clients
//   memory limit       the same under a 1 GiB limit, as row 7 makes it; whether the server
//                      lives and still answers the long day whole
//   pipelined          one such client sends 2000 queries of a day of 50 000 events (8.3 MB)
//                      at once and never reads: the peak per long answer against its size
//
// Throughout a row, everyday requests go one after another on new connections of their own (a
// day query, each given 2 s to be answered): while the crowd sends (and the server reads what
// it sent, until its resident size holds still), and then, in a row with heads, for 2 s while
// the heads are held before their end. Their latency is printed beside the row's peak resident
// growth (VmHWM, reset through /proc/PID/clear_refs, or VmRSS sampled), the peak of the
// kernel's TCP buffers (/proc/net/sockstat, the whole machine's: what clients have sent and the
// server has not read yet sits there), the peak of the temporary-file bytes the server holds
// open (/proc/PID/fd), how many of the crowd's requests were answered 200, as today, and how
// long the crowd took. The long rows show beside them the peak of what the server's sockets
// hold written and not yet taken (tx_queue, /proc/net/tcp). After every row the crowd's
// connections close, and the server's resident size 5 s later is shown against its size before
// the crowd.
//
// A phase ends when every client is done, after 120 s, or when no byte has moved and the server
// has used no CPU time for 60 s (10 s while the heads are held, as the server may leave them
// unread on purpose). A shorter pause of that kind, once over 1 s, is noted, and a phase that
// ends so tells where the waiting requests' bytes are. On loopback a socket left unread can
// drop what arrives (TcpExtTCPRcvQDrop in nstat), and its client then sends again only after a
// timeout that doubles each time, which is one cause of such pauses.
//
// No row may grow the server and the TCP buffers together past a cap (9 GiB, or the machine's
// available memory less 6 GiB, the smaller): a row that reaches it sends no more, completes what
// it has sent whole and says that it was scaled down; a long row, whose queries are all sent
// at once, closes its crowd unread instead, and a server that grows past the cap by a GiB more
// after that is killed. The program measures: it exits 0 whether the targets are met or not,
// and 1 only when it can't measure. Traffic goes to 127.0.0.1 only; each server is killed by
// its PID when its row is done.
#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/server_child.h"

namespace {

using bench::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr long kGiB = 1024 * 1024;  // in KiB
constexpr std::size_t kMiBBytes = 1 << 20;
constexpr auto kProbeTimeout = seconds(2);
constexpr auto kProbePause = milliseconds(100);
// A phase ends when nothing has moved for this long: for the first phase of a row with heads,
// which the server may leave unread on purpose, kHeldStall; else kStall, long enough for a
// client whose segments the kernel dropped to send them again after its backed-off timeout.
constexpr auto kHeldStall = seconds(10);
constexpr auto kStall = seconds(60);
constexpr auto kPhaseDeadline = seconds(120);
constexpr auto kHold = seconds(2);  // the heads are held this long before their end
constexpr auto kSample = milliseconds(50);
// The memory given back is read this long after the crowd's connections close.
constexpr auto kAfterClose = seconds(5);

// ---- the machine's figures

// The kernel's TCP buffers, in KiB: the "mem" pages of /proc/net/sockstat.
long TcpBuffersKiB() {
  std::ifstream in("/proc/net/sockstat");
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 4, "TCP:") != 0) continue;
    const std::size_t at = line.find(" mem ");
    return at == std::string::npos ? 0 : std::atol(line.c_str() + at + 5) * (getpagesize() / 1024);
  }
  return 0;
}

// Bytes of the regular files `pid` holds open (its temporary files: its output goes elsewhere),
// as allocated on disk.
long long OpenFileBytes(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  long long bytes = 0;
  while (const dirent* e = ::readdir(d)) {
    struct stat st {};
    if (e->d_name[0] != '.' && ::stat((dir + "/" + e->d_name).c_str(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
      bytes += static_cast<long long>(st.st_blocks) * 512;
    }
  }
  ::closedir(d);
  return bytes;
}

// What the kernel holds in the queues of the server's sockets on `port` (/proc/net/tcp and
// tcp6, the sockets whose local port is the server's): bytes received that the server has not
// read (rx_queue), and bytes the server wrote that its clients have not taken (tx_queue: what
// the server's send buffers hold).
struct Queues {
  long long unread = 0;
  long long unsent = 0;
};

Queues ServerQueues(int port) {
  char local[16];
  std::snprintf(local, sizeof local, ":%04X ", port);
  Queues q;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string slot, localAddress, remote, state, queues;
      fields >> slot >> localAddress >> remote >> state >> queues;
      if ((localAddress + " ").find(local) == std::string::npos) continue;
      const std::size_t colon = queues.find(':');
      if (colon == std::string::npos) continue;
      q.unsent += std::stoll(queues.substr(0, colon), nullptr, 16);
      q.unread += std::stoll(queues.substr(colon + 1), nullptr, 16);
    }
  }
  return q;
}

long CapKiB() { return std::max(kGiB, std::min(9 * kGiB, bench::MemAvailableKiB() - 6 * kGiB)); }

// The peaks of a row: the server's resident growth, the TCP buffers' growth and the open
// temporary-file bytes, over the figures when the meter was made; with `sendQueues`, also what
// the server's send buffers hold (read at most every kQueueSample: the tables are long).
class Meter {
 public:
  explicit Meter(const bench::ServerChild& server, bool sendQueues = false)
      : server_(server),
        sendQueues_(sendQueues),
        rss0_(server.RssKiB()),
        tcp0_(TcpBuffersKiB()),
        hwmReset_(server.ResetPeak()) {}

  void Sample() {
    if (!server_.Alive()) return;
    rssPeak_ = std::max(rssPeak_, server_.RssKiB());
    tcpPeak_ = std::max(tcpPeak_, TcpBuffersKiB() - tcp0_);
    filesPeak_ = std::max(filesPeak_, OpenFileBytes(server_.pid()));
    if (hwmReset_) hwm_ = std::max(hwm_, server_.HwmKiB());
    if (sendQueues_ && Clock::now() - lastQueues_ >= kQueueSample) {
      lastQueues_ = Clock::now();
      unsentPeak_ = std::max(unsentPeak_, ServerQueues(server_.port()).unsent);
    }
  }
  // Growth now, the server and the TCP buffers together: what the cap is held against.
  long GrowthKiB() const { return server_.RssKiB() - rss0_ + TcpBuffersKiB() - tcp0_; }
  long ResidentPeakKiB() const { return std::max(rssPeak_, hwm_) - rss0_; }
  // The server's resident size now over its size when the meter was made.
  long ResidentNowKiB() const { return server_.RssKiB() - rss0_; }
  long TcpPeakKiB() const { return tcpPeak_; }
  long long FilesPeak() const { return filesPeak_; }
  long long UnsentPeak() const { return unsentPeak_; }

 private:
  static constexpr auto kQueueSample = milliseconds(250);

  const bench::ServerChild& server_;
  bool sendQueues_;
  long rss0_;
  long tcp0_;
  bool hwmReset_;
  long rssPeak_ = 0;
  long hwm_ = 0;
  long tcpPeak_ = 0;
  long long filesPeak_ = 0;
  long long unsentPeak_ = 0;
  Clock::time_point lastQueues_{};
};

// ---- requests

constexpr std::string_view kEveryday =
    "POST /events_for_day?user_id=1&date=2024-01-01 HTTP/1.1\r\nHost: b\r\n\r\n";
constexpr std::string_view kBoundary = "crowd0boundary";
constexpr std::string_view kPayloadByte = "a";

std::string Post(std::string_view target, std::string_view type, std::size_t bodyBytes) {
  std::string r = "POST ";
  r.append(target).append(" HTTP/1.1\r\nHost: b\r\nContent-Type: ").append(type);
  return r.append("\r\nContent-Length: " + std::to_string(bodyBytes) + "\r\n\r\n");
}

std::string Create(std::string_view json) {
  return Post("/create_event", "application/json", json.size()).append(json);
}

// What the requests of a row are made of: text shared by all the connections that send it.
struct Texts {
  std::string block = std::string(kMiBBytes, kPayloadByte[0]);  // 1 MiB of payload
  // A 1 MiB head of tiny fields without the blank line that ends it; kHeadEnd ends it.
  std::string head = [] {
    std::string h(kEveryday.substr(0, kEveryday.size() - 2));
    while (h.size() + 4 < bench::kHeadBytes - 256) h.append("a:\r\n");
    return h;
  }();
  std::string fileBefore = "--" + std::string(kBoundary) +
                           "\r\nContent-Disposition: form-data; name=\"upload\"; "
                           "filename=\"f.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  std::string jsonBefore = R"({"user_id":1,"date":"2024-01-01","title":"x","note":")";
  std::vector<std::string> own;  // per-connection text: heads and ids; kept alive for the row
};
constexpr std::string_view kHeadEnd = "\r\n";
constexpr std::string_view kJSONAfter = "\"}";

// A long answer the clients of a row must each get, kept once: every client's answer is held
// against it as it comes rather than kept (1 000 copies of 16.6 MB would not fit). Two reads of
// one answer differ in the Date field's value only, whose text has a fixed length: the bytes
// in [dateFrom, dateTo) are not compared.
struct Expected {
  std::string text;
  std::size_t dateFrom = 0;
  std::size_t dateTo = 0;
};

constexpr int kNotAsReadAlone = -1;  // Client::status of an answer that differs from Expected

// One client of the crowd: the pieces it sends (views into Texts), and its answer: kept in
// `got`, or, where `expected` is set, held against it byte by byte and not read at all until
// wantAnswer is set.
struct Client {
  int fd = -1;
  std::vector<std::string_view> pieces;
  std::size_t piece = 0;
  std::size_t offset = 0;
  bool wantAnswer = true;
  std::string got{};
  const Expected* expected = nullptr;
  std::size_t received = 0;  // with `expected`: the bytes of the answer so far
  bool differs = false;      // with `expected`: a byte so far was not the expected one
  int status = 0;            // 0: no whole answer
  bool closed = false;

  bool Sent() const { return piece == pieces.size(); }
  bool Finished() const { return closed || (Sent() && (!wantAnswer || status != 0)); }
  bool Reads() const { return expected == nullptr || wantAnswer; }
};

void AddRepeated(Client& c, std::string_view block, std::size_t times) {
  for (std::size_t i = 0; i < times; ++i) c.pieces.push_back(block);
}

Client EverydayClient() { return Client{.pieces = {kEveryday}}; }

Client PartialHead(const Texts& t) { return Client{.pieces = {t.head}, .wantAnswer = false}; }

// A multipart delete of event `id`: one file part of `mib` MiB, then the id field.
Client MultipartDelete(Texts& t, int id, std::size_t mib) {
  std::string after = "\r\n--" + std::string(kBoundary) +
                      "\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\n" +
                      std::to_string(id) + "\r\n--" + std::string(kBoundary) + "--\r\n";
  const std::size_t body = t.fileBefore.size() + mib * kMiBBytes + after.size();
  t.own.push_back(
      Post("/delete_event", "multipart/form-data; boundary=" + std::string(kBoundary), body) +
      t.fileBefore);
  Client c{.pieces = {t.own.back()}};
  AddRepeated(c, t.block, mib);
  t.own.push_back(std::move(after));
  c.pieces.push_back(t.own.back());
  return c;
}

// A JSON create whose record carries a `mib` MiB string under a key it doesn't read.
Client LargeCreate(Texts& t, std::size_t mib) {
  const std::size_t body = t.jsonBefore.size() + mib * kMiBBytes + kJSONAfter.size();
  t.own.push_back(Post("/create_event", "application/json", body) + t.jsonBefore);
  Client c{.pieces = {t.own.back()}};
  AddRepeated(c, t.block, mib);
  c.pieces.push_back(kJSONAfter);
  return c;
}

// ---- driving the crowd

// Connects every client; `receiveBuffer`, when not 0, is each socket's SO_RCVBUF.
void ConnectAll(std::vector<Client>& clients, int port, int receiveBuffer = 0) {
  for (Client& c : clients) {
    c.fd = bench::ConnectLoopbackNonBlocking(port, receiveBuffer);
    if (c.fd < 0) bench::Fail("connect");
  }
}

// Closes with a reset, so that the crowd's ports don't linger in TIME_WAIT.
void CloseAll(std::vector<Client>& clients) {
  const linger reset{1, 0};
  for (Client& c : clients) {
    if (c.fd < 0) continue;
    ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(c.fd);
    c.fd = -1;
  }
}

// Sends what the socket takes, up to 1 MiB a turn; true when a byte moved.
bool SendSome(Client& c) {
  std::size_t budget = kMiBBytes;
  bool moved = false;
  while (!c.Sent() && budget > 0) {
    const std::string_view p = c.pieces[c.piece].substr(c.offset);
    const ssize_t n = ::send(c.fd, p.data(), std::min(p.size(), budget), MSG_NOSIGNAL);
    if (n < 0) {
      // An early answer or a close ends the sending, not the client.
      if (errno != EAGAIN && errno != EINTR) c.piece = c.pieces.size(), c.offset = 0;
      break;
    }
    moved = true;
    budget -= static_cast<std::size_t>(n);
    c.offset += static_cast<std::size_t>(n);
    if (c.offset == c.pieces[c.piece].size()) ++c.piece, c.offset = 0;
  }
  return moved;
}

// Holds `bytes`, the next of c's answer, against the expected answer; sets the status once the
// expected length has come: 200 when every byte was as expected, else kNotAsReadAlone.
void Compare(Client& c, std::string_view bytes) {
  const Expected& e = *c.expected;
  const std::size_t from = c.received, to = from + bytes.size();
  c.received = to;
  c.differs = c.differs || to > e.text.size();
  // The bytes before the Date field's value, and those after it.
  for (const auto& [a, b] :
       {std::pair{from, std::min(to, e.dateFrom)}, std::pair{std::max(from, e.dateTo), to}}) {
    if (!c.differs && a < b) {
      c.differs = std::memcmp(bytes.data() + (a - from), e.text.data() + a, b - a) != 0;
    }
  }
  if (c.received >= e.text.size()) c.status = c.differs ? kNotAsReadAlone : 200;
}

bool ReadSome(Client& c) {
  char chunk[16384];
  const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
  if (c.expected != nullptr) {
    if (n > 0) Compare(c, std::string_view(chunk, static_cast<std::size_t>(n)));
  } else {
    if (n > 0) c.got.append(chunk, static_cast<std::size_t>(n));
    if (bench::AnswerComplete(c.got, n <= 0)) c.status = bench::AnswerStatus(c.got);
  }
  if (n <= 0) c.closed = true;
  return true;
}

// Where the requests of the clients still waiting are, when a phase stops before they are
// answered: unread by the server, in the clients' send queues, or not yet sent by this program.
std::string WaitingText(const std::vector<Client>& clients, int port) {
  int waiting = 0;
  long long queued = 0, unsent = 0;
  for (const Client& c : clients) {
    if (c.Finished()) continue;
    ++waiting;
    int q = 0;
    if (::ioctl(c.fd, SIOCOUTQ, &q) == 0) queued += q;
    for (std::size_t i = c.piece; i < c.pieces.size(); ++i) unsent += c.pieces[i].size();
    if (!c.Sent()) unsent -= static_cast<long long>(c.offset);
  }
  char text[160];
  std::snprintf(text, sizeof text,
                " (%d waiting: %.1f MiB unread by the server, %.1f MiB in the clients' send "
                "queues, %.1f MiB not sent)",
                waiting, ServerQueues(port).unread / 1048576.0, queued / 1048576.0,
                unsent / 1048576.0);
  return text;
}

enum class Stop { kDone, kStalled, kDeadline, kCap, kServerGone };

const char* StopText(Stop s) {
  switch (s) {
    case Stop::kDone:
      return "done";
    case Stop::kStalled:
      return "stalled";
    case Stop::kDeadline:
      return "deadline";
    case Stop::kCap:
      return "memory cap";
    case Stop::kServerGone:
      return "server gone";
  }
  return "?";
}

void MoveAt(Clock::time_point& lastMove, Clock::time_point now, Clock::duration& longestPause) {
  longestPause = std::max(longestPause, now - lastMove);
  lastMove = now;
}

// Sends and reads for every client until all have finished, nothing has moved for `stall`, the
// deadline passes, the growth passes `cap` or the server is gone. A server that keeps computing
// (2 ticks of CPU time or more between two samples) counts as moving: it is slow, not stuck.
// `longestPause` grows to the longest time nothing moved, of the pauses that ended.
Stop Drive(std::vector<Client>& clients, const bench::ServerChild& server, Meter& meter,
           Clock::duration stall, long cap, Clock::duration& longestPause) {
  const auto deadline = Clock::now() + kPhaseDeadline;
  auto lastMove = Clock::now(), lastSample = Clock::now();
  long ticks = server.CpuTicks();
  std::vector<pollfd> polls;
  std::vector<Client*> polled;
  while (true) {
    polls.clear(), polled.clear();
    for (Client& c : clients) {
      if (c.Finished()) continue;
      polls.push_back(
          {c.fd, static_cast<short>((c.Reads() ? POLLIN : 0) | (c.Sent() ? 0 : POLLOUT)), 0});
      polled.push_back(&c);
    }
    if (polls.empty()) return server.Alive() ? Stop::kDone : Stop::kServerGone;
    if (::poll(polls.data(), polls.size(), 20) < 0 && errno != EINTR) bench::Fail("poll");
    for (std::size_t i = 0; i < polls.size(); ++i) {
      bool moved = false;
      if (polls[i].revents & POLLOUT) moved = SendSome(*polled[i]);
      if ((polls[i].revents & (POLLIN | POLLHUP | POLLERR)) && polled[i]->Reads()) {
        moved = ReadSome(*polled[i]) || moved;
      }
      if (moved) MoveAt(lastMove, Clock::now(), longestPause);
    }
    const auto now = Clock::now();
    if (now - lastSample >= kSample) {
      lastSample = now;
      meter.Sample();
      if (!server.Alive()) return Stop::kServerGone;
      if (meter.GrowthKiB() > cap) return Stop::kCap;
      const long t = server.CpuTicks();
      if (t >= ticks + 2) MoveAt(lastMove, now, longestPause);
      ticks = t;
    }
    if (now - lastMove > stall) return Stop::kStalled;
    if (now > deadline) return Stop::kDeadline;
  }
}

// Waits until the server has read what the crowd sent, as far as it reads, and built what it
// answers: until its resident size has stayed within 2 MiB for a second (at most
// kPhaseDeadline). Sampled every kSample, so that a server growing fast is stopped at the cap.
Stop Settle(const bench::ServerChild& server, Meter& meter, long cap) {
  const auto deadline = Clock::now() + kPhaseDeadline;
  long last = server.RssKiB();
  for (int steady = 0, tick = 1; steady < 4; ++tick) {
    if (Clock::now() > deadline) return Stop::kDeadline;
    std::this_thread::sleep_for(kSample);
    meter.Sample();
    if (!server.Alive()) return Stop::kServerGone;
    if (meter.GrowthKiB() > cap) return Stop::kCap;
    if (tick % 5 != 0) continue;  // the size is held against the one 250 ms before
    const long now = server.RssKiB();
    steady = std::abs(now - last) < 2048 ? steady + 1 : 0;
    last = now;
  }
  return Stop::kDone;
}

// The server's resident size kAfterClose after the crowd's connections closed, over its size
// before the crowd; -1 when it is gone. The meter samples meanwhile, as a server may still
// build answers to requests it had read; past the cap and a GiB more, the server is killed.
long ResidentAfterClose(const bench::ServerChild& server, Meter& meter, long cap) {
  for (const auto end = Clock::now() + kAfterClose; Clock::now() < end && server.Alive();) {
    std::this_thread::sleep_for(kSample);
    meter.Sample();
    if (meter.GrowthKiB() > cap + kGiB) ::kill(server.pid(), SIGKILL);
  }
  return server.Alive() ? meter.ResidentNowKiB() : -1;
}

// "X (target Y)" in MiB: the resident size after the close over the size before, beside the
// most it may be: max(64 MiB, a tenth of the growth).
std::string AfterCloseText(long afterKiB, long growthKiB) {
  if (afterKiB < 0) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.0f (target %.0f)", afterKiB / 1024.0,
                std::max(64 * 1024.0, growthKiB / 10.0) / 1024.0);
  return text;
}

// ---- everyday requests meanwhile

// Everyday requests on new connections, one after another on a thread of its own, each given
// kProbeTimeout, until Stop.
class Probe {
 public:
  explicit Probe(int port) : thread_([this, port] { Run(port); }) {}
  ~Probe() { Stop(); }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // "median / max ms, answered/tried" of the requests so far.
  std::string Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::sort(millis_.begin(), millis_.end());
    char text[96];
    if (millis_.empty()) {
      std::snprintf(text, sizeof text, "none answered, 0/%d", tried_);
    } else {
      std::snprintf(text, sizeof text, "%.1f / %.1f, %zu/%d", millis_[millis_.size() / 2],
                    millis_.back(), millis_.size(), tried_);
    }
    return text;
  }

 private:
  void Run(int port) {
    while (!stop_) {
      const auto start = Clock::now();
      const bench::Reply r = bench::ExchangeOnce(port, kEveryday, kProbeTimeout);
      ++tried_;
      if (r.status == 200) {
        millis_.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
      std::this_thread::sleep_for(kProbePause);
    }
  }

  std::atomic<bool> stop_{false};
  int tried_ = 0;               // written by the thread, read after the join
  std::vector<double> millis_;  // the same
  std::thread thread_;
};

// ---- the rows

struct Crowd {
  const char* name;
  int everyday = 0;  // clients that send one everyday request each and stay connected
  int heads = 0;     // clients that send a partial 1 MiB head, completed at the end
  int deletes = 0;   // multipart deletes of events made first, one file part of fileMiB each
  std::size_t fileMiB = 0;
  int creates = 0;  // JSON creates with a string of createMiB
  std::size_t createMiB = 0;
  int keptEvents = 0;  // events made first that must all still be there at the end
  rlim_t softFileLimit = 0;
  bool memoryLimit = false;  // the server in a child cgroup limited to kMemoryLimit bytes
};

constexpr long long kMemoryLimit = 1LL << 30;
constexpr std::string_view kKeptDay = "/events_for_day?user_id=7&date=2024-01-02";
constexpr std::string_view kKeptEvent = R"({"user_id":7,"date":"2024-01-02","title":"keep"})";
constexpr std::string_view kDoomedEvent = R"({"user_id":8,"date":"2024-01-02","title":"gone"})";

// Makes `count` events of `json`; false unless every one was answered 200.
bool MakeEvents(const bench::ServerChild& server, std::string_view json, int count) {
  const std::string request = Create(json);
  for (int i = 0; i < count; ++i) {
    if (bench::ExchangeOnce(server.port(), request, seconds(10)).status != 200) return false;
  }
  return true;
}

// How many of the kept events the server still has.
int KeptEventsFound(const bench::ServerChild& server) {
  if (!server.Alive()) return 0;
  const bench::Reply r =
      bench::ExchangeOnce(server.port(), Post(kKeptDay, "text/plain", 0), seconds(10));
  int found = 0;
  for (std::size_t at = 0; (at = r.text.find("\"title\":\"keep\"", at)) != std::string::npos;
       ++at) {
    ++found;
  }
  return found;
}

std::vector<Client> MakeCrowd(const Crowd& row, Texts& t) {
  std::vector<Client> clients;
  for (int i = 0; i < row.everyday; ++i) clients.push_back(EverydayClient());
  for (int i = 0; i < row.heads; ++i) clients.push_back(PartialHead(t));
  for (int i = 0; i < row.deletes; ++i) {
    clients.push_back(MultipartDelete(t, row.keptEvents + i + 1, row.fileMiB));
  }
  for (int i = 0; i < row.creates; ++i) clients.push_back(LargeCreate(t, row.createMiB));
  return clients;
}

// "answered/total" of clients[from, from + count), with the other statuses seen.
std::string AnsweredText(const std::vector<Client>& clients, int from, int count) {
  int ok = 0, none = 0, other = 0;
  for (int i = from; i < from + count; ++i) {
    const int s = clients[static_cast<std::size_t>(i)].status;
    ok += s == 200, none += s == 0, other += s != 0 && s != 200;
  }
  std::string text = std::to_string(ok) + "/" + std::to_string(count);
  if (other > 0) text += " (" + std::to_string(other) + " not 200)";
  return text;
}

std::string CompletedText(const Crowd& row, const std::vector<Client>& clients) {
  std::string text;
  int from = 0;
  const auto add = [&](const char* what, int count) {
    if (count == 0) return;
    text +=
        (text.empty() ? "" : ", ") + std::string(what) + " " + AnsweredText(clients, from, count);
    from += count;
  };
  add("everyday", row.everyday);
  add("heads", row.heads);
  add("deletes", row.deletes);
  add("creates", row.creates);
  return text;
}

// The memory cgroup a server of the memory-limit row runs in: a child of this process's own,
// made on construction and removed on destruction; ok() false (and why() tells) where none can
// be made.
class ChildCgroup {
 public:
  explicit ChildCgroup(long long limitBytes);
  ~ChildCgroup();
  ChildCgroup(const ChildCgroup&) = delete;
  ChildCgroup& operator=(const ChildCgroup&) = delete;

  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  std::string procs() const { return dir_ + "/cgroup.procs"; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::string why_;
};

// This process's memory cgroup as a directory, and the file that limits a child of it: cgroup
// v2's memory.max where the memory controller is there, else v1's memory.limit_in_bytes.
std::pair<std::string, std::string> OwnMemoryCgroup() {
  std::ifstream in("/proc/self/cgroup");
  std::string v1, v2;
  for (std::string line; std::getline(in, line);) {
    const std::size_t a = line.find(':'), b = line.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
    if (line.compare(0, a, "0") == 0 && controllers.empty()) v2 = path;
    if (controllers == "memory" || controllers.find("memory,") == 0) v1 = path;
  }
  std::ifstream v2Controllers("/sys/fs/cgroup" + v2 + "/cgroup.controllers");
  std::string names;
  std::getline(v2Controllers, names);
  if (names.find("memory") != std::string::npos) return {"/sys/fs/cgroup" + v2, "memory.max"};
  if (!v1.empty()) return {"/sys/fs/cgroup/memory" + v1, "memory.limit_in_bytes"};
  return {"", ""};
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

ChildCgroup::ChildCgroup(long long limitBytes) {
  const auto [parent, limitFile] = OwnMemoryCgroup();
  if (parent.empty()) {
    why_ = "this process is in no memory cgroup that can be found";
    return;
  }
  dir_ = parent + "/crowd-" + std::to_string(::getpid());
  if (::mkdir(dir_.c_str(), 0755) != 0) {
    why_ = "can't make " + dir_ + ": " + std::strerror(errno);
    dir_.clear();
    return;
  }
  if (!WriteFile(dir_ + "/" + limitFile, std::to_string(limitBytes))) {
    why_ = "can't write " + dir_ + "/" + limitFile;
  }
}

ChildCgroup::~ChildCgroup() {
  // The cgroup goes once its last process has; the server was killed and reaped just before,
  // but the kernel may take a moment to let the cgroup go.
  if (dir_.empty()) return;
  for (int i = 0; i < 250 && ::rmdir(dir_.c_str()) != 0; ++i) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  if (::access(dir_.c_str(), F_OK) == 0) {
    std::fprintf(stderr, "could not remove %s; rmdir it once it is empty\n", dir_.c_str());
  }
}

struct Result {
  std::string completed;
  long residentKiB = 0;
  long tcpKiB = 0;
  long long fileBytes = 0;
  long long unsentBytes = 0;  // the peak of the server's send queues (long answers)
  long afterCloseKiB = -1;    // resident kAfterClose after the close, over before; -1: gone
  std::string whileSent;      // the everyday requests while the crowd sends
  std::string whileHeld;      // and while its heads are held, before their end
  double seconds = 0;         // from the first connection to the last answer
  std::string note;
};

void PrintResult(const Crowd& row, const Result& r) {
  std::printf("| %s | %s | %.0f | %.0f | %.1f | %s | %s | %s | %.1f | %s |\n", row.name,
              r.completed.c_str(), r.residentKiB / 1024.0, r.tcpKiB / 1024.0,
              r.fileBytes / 1048576.0, r.whileSent.c_str(),
              r.whileHeld.empty() ? "-" : r.whileHeld.c_str(),
              AfterCloseText(r.afterCloseKiB, r.residentKiB).c_str(), r.seconds, r.note.c_str());
  std::fflush(stdout);
}

// Ends the heads: those sent whole get their end, and so do those still on their way unless the
// row was scaled down (they are dropped then). Returns how many had been sent whole.
int EndHeads(std::vector<Client>& clients, bool scaledDown) {
  int whole = 0;
  for (Client& c : clients) {
    if (c.wantAnswer) continue;
    whole += c.Sent();
    c.wantAnswer = true;
    if (scaledDown && !c.Sent()) c.closed = true;
    if (!c.closed) c.pieces.push_back(kHeadEnd);
  }
  return whole;
}

// Phase one sends every client's request (the heads without their end) while everyday requests
// go meanwhile; the heads are then held for kHold, and phase two ends them and reads every
// answer.
Result RunCrowd(const char* binary, const Crowd& row, const ChildCgroup* cgroup) {
  bench::ServerChild server(
      binary, {.softFileLimit = row.softFileLimit, .cgroupProcs = cgroup ? cgroup->procs() : ""});
  Result r;
  if (!MakeEvents(server, kKeptEvent, row.keptEvents) ||
      !MakeEvents(server, kDoomedEvent, row.deletes)) {
    r.note = "the events to begin with were not all made; ";
  }
  Texts texts;
  std::vector<Client> clients = MakeCrowd(row, texts);
  std::this_thread::sleep_for(milliseconds(150));
  const long cap = CapKiB();
  Meter meter(server);
  const auto start = Clock::now();
  ConnectAll(clients, server.port());
  auto probe = std::make_unique<Probe>(server.port());
  Clock::duration pause{};
  Stop stop = Drive(clients, server, meter, row.heads > 0 ? kHeldStall : kStall, cap, pause);
  if (row.heads > 0 && Settle(server, meter, cap) == Stop::kCap) stop = Stop::kCap;
  r.whileSent = probe->Stop();
  if (row.heads > 0 && server.Alive() && stop != Stop::kCap) {
    probe = std::make_unique<Probe>(server.port());
    std::this_thread::sleep_for(kHold);
    meter.Sample();
    r.whileHeld = probe->Stop();
  }
  const int whole = EndHeads(clients, stop == Stop::kCap);
  if (row.heads > 0 && whole < row.heads) {
    r.note += "heads sent whole in phase one " + std::to_string(whole) + "/" +
              std::to_string(row.heads) + "; ";
  }
  if (stop == Stop::kCap) {
    r.note += "scaled down at the memory cap (" + std::to_string(cap / kGiB) + " GiB); ";
  }
  r.note += std::string("phase one ") + StopText(stop);
  if (stop == Stop::kStalled && row.heads == 0) r.note += WaitingText(clients, server.port());
  if (row.heads > 0 && server.Alive()) {
    stop = Drive(clients, server, meter, kStall, cap, pause);
    r.note += std::string(", phase two ") + StopText(stop);
    if (stop == Stop::kStalled) r.note += WaitingText(clients, server.port());
  }
  meter.Sample();
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.completed = CompletedText(row, clients);
  if (row.keptEvents > 0) {
    r.completed += ", kept events " + std::to_string(KeptEventsFound(server)) + "/" +
                   std::to_string(row.keptEvents);
  }
  if (pause > seconds(1)) {
    char text[64];
    std::snprintf(text, sizeof text, "; longest pause %.1f s",
                  std::chrono::duration<double>(pause).count());
    r.note += text;
  }
  CloseAll(clients);
  r.afterCloseKiB = ResidentAfterClose(server, meter, cap);
  r.residentKiB = meter.ResidentPeakKiB();
  r.tcpKiB = meter.TcpPeakKiB();
  r.fileBytes = meter.FilesPeak();
  r.note += "; server " + server.Fate();
  return r;
}

// ---- long answers

constexpr int kLongReceiveBuffer = 4096;        // each long-answer client's SO_RCVBUF
constexpr int kReadingReceiveBuffer = 1 << 20;  // and once it reads: 1000 answers in seconds
constexpr std::size_t kLongTitleBytes = 100;
constexpr std::string_view kLongDay =
    "POST /events_for_day?user_id=3&date=2024-03-01 HTTP/1.1\r\nHost: b\r\n\r\n";
constexpr int kFillBatch = 256;  // creations per write while the long day is made
constexpr auto kLongReadTimeout = seconds(120);

struct LongCrowd {
  const char* name;
  int events = 0;     // of the long day
  int clients = 0;    // each asks for the long day once, with a small receive buffer
  int pipelined = 0;  // or: one such client asks for it this many times at once, never reading
  bool memoryLimit = false;
};

// The creation of event `i` of the long day: its title is kLongTitleBytes long and numbered.
std::string LongDayCreate(int i) {
  char number[32];
  std::snprintf(number, sizeof number, "long day event %07d ", i);
  std::string title(number);
  title.resize(kLongTitleBytes, 'x');
  return Create(R"({"user_id":3,"date":"2024-03-01","title":")" + title + "\"}");
}

// Reads the answers to `count` creations (bodies of a Content-Length) from `fd`, keeping what
// follows them in `buf`; how many were 200, or -1 when the connection ended first.
int ReadCreated(int fd, int count, std::string& buf) {
  int ok = 0;
  char chunk[65536];
  for (int got = 0; got < count;) {
    const std::size_t head = buf.find("\r\n\r\n");
    const std::size_t length = buf.find("\r\nContent-Length: ");
    if (head != std::string::npos && length < head) {
      const std::size_t end = head + 4 + std::strtoul(buf.c_str() + length + 18, nullptr, 10);
      if (buf.size() >= end) {
        ok += bench::AnswerStatus(buf) == 200;
        buf.erase(0, end);
        ++got;
        continue;
      }
    }
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return -1;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
  return ok;
}

// Makes the `count` events of the long day, through creations pipelined on one connection,
// kFillBatch at a time; false unless every one was answered 200. The same count gives the same
// store, identifiers included, on every fresh server.
bool FillLongDay(const bench::ServerChild& server, int count) {
  const int fd = bench::ConnectLoopback(server.port());
  if (fd < 0) return false;
  const timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string batch, buf;
  bool ok = true;
  for (int first = 0; ok && first < count; first += kFillBatch) {
    const int n = std::min(kFillBatch, count - first);
    batch.clear();
    for (int i = first; i < first + n; ++i) batch += LongDayCreate(i);
    ok = ::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(batch.size()) &&
         ReadCreated(fd, n, buf) == n;
  }
  ::close(fd);
  return ok;
}

// The long day read alone from `server`, on a connection of its own; empty when no whole 200
// answer came.
Expected ReadLongDay(const bench::ServerChild& server) {
  Expected e;
  bench::Reply r = bench::ExchangeOnce(server.port(), kLongDay, kLongReadTimeout);
  if (r.status != 200) return e;
  e.text = std::move(r.text);
  const std::size_t date = e.text.find("\r\nDate: ");
  if (date != std::string::npos && date < e.text.find("\r\n\r\n")) {
    e.dateFrom = date + 8;
    e.dateTo = e.text.find("\r\n", e.dateFrom);
  }
  return e;
}

// The long day of `events` events as a client reading alone gets it, from a fresh server of
// its own.
Expected ReferenceDay(const char* binary, int events) {
  bench::ServerChild server(binary, {});
  if (!FillLongDay(server, events)) return {};
  return ReadLongDay(server);
}

// "kept events N/M": whether `server` still answers the long day as the reference (all `events`
// then), else how many events its answer holds (none once it is gone); a server still busy
// with the answers of a crowd that left may take long to answer.
std::string KeptText(const bench::ServerChild& server, const Expected& expected, int events) {
  int kept = 0;
  if (server.Alive()) {
    const Expected now = ReadLongDay(server);
    if (now.text.empty()) {
      return "kept events unknown (no whole answer in " + std::to_string(kLongReadTimeout.count()) +
             " s)";
    }
    Client c;
    c.expected = &expected;
    Compare(c, now.text);
    if (c.status == 200 && c.received == expected.text.size()) {
      kept = events;
    } else {
      for (std::size_t at = 0; (at = now.text.find("{\"id\":", at)) != std::string::npos; ++at) {
        ++kept;
      }
    }
  }
  return "kept events " + std::to_string(kept) + "/" + std::to_string(events);
}

// "N/M complete and as read alone", with those that differ or are incomplete.
std::string IdenticalText(const std::vector<Client>& clients) {
  int same = 0, differ = 0;
  for (const Client& c : clients) same += c.status == 200, differ += c.status == kNotAsReadAlone;
  std::string text = std::to_string(same) + "/" + std::to_string(clients.size());
  if (differ > 0) text += " (" + std::to_string(differ) + " not as read alone)";
  const std::size_t incomplete = clients.size() - static_cast<std::size_t>(same + differ);
  if (incomplete > 0) text += " (" + std::to_string(incomplete) + " incomplete)";
  return text;
}

// The clients of a long row, not yet connected: each asks for the long day once, or one asks
// for it `row.pipelined` times in `pipeline`; none reads until wantAnswer is set.
std::vector<Client> LongClients(const LongCrowd& row, const Expected& expected,
                                std::string& pipeline) {
  for (int i = 0; i < row.pipelined; ++i) pipeline.append(kLongDay);
  std::vector<Client> clients(row.pipelined > 0 ? 1 : static_cast<std::size_t>(row.clients));
  for (Client& c : clients) {
    c.pieces = {row.pipelined > 0 ? std::string_view(pipeline) : kLongDay};
    c.expected = &expected;
    c.wantAnswer = false;
  }
  return clients;
}

// Phase one sends every client's query; the server is then left to build what it builds (until
// its resident size holds still) and the clients hold their answers unread for kHold more,
// everyday requests going meanwhile; phase two reads every answer (not in the pipelined row,
// which never reads). The connections close, and the resident size is read kAfterClose later;
// then the long day is read alone once more.
Result RunLongCrowd(const char* binary, const LongCrowd& row, const ChildCgroup* cgroup,
                    const Expected& expected) {
  bench::ServerChild server(binary, {.cgroupProcs = cgroup ? cgroup->procs() : ""});
  Result r;
  if (!FillLongDay(server, row.events)) r.note = "the long day's events were not all made; ";
  std::string pipeline;
  std::vector<Client> clients = LongClients(row, expected, pipeline);
  std::this_thread::sleep_for(milliseconds(150));
  const long cap = CapKiB();
  Meter meter(server, true);
  const auto start = Clock::now();
  ConnectAll(clients, server.port(), kLongReceiveBuffer);
  auto probe = std::make_unique<Probe>(server.port());
  Clock::duration pause{};
  Stop stop = Drive(clients, server, meter, kStall, cap, pause);
  if (stop == Stop::kDone) stop = Settle(server, meter, cap);
  r.whileSent = probe->Stop();
  if (stop == Stop::kDone) {
    probe = std::make_unique<Probe>(server.port());
    std::this_thread::sleep_for(kHold);
    meter.Sample();
    r.whileHeld = probe->Stop();
  }
  r.note += std::string("phase one ") + StopText(stop);
  if (stop == Stop::kCap) {
    r.note += " (" + std::to_string(cap / kGiB) + " GiB): scaled down, the crowd closed unread";
  } else if (row.pipelined == 0 && server.Alive()) {
    for (Client& c : clients) {
      c.wantAnswer = true;
      ::setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &kReadingReceiveBuffer,
                   sizeof kReadingReceiveBuffer);
    }
    const auto reading = Clock::now();
    // No cap here: the server's size held still before, so it has built what it builds, and
    // reading only gives memory back.
    stop = Drive(clients, server, meter, kStall, std::numeric_limits<long>::max(), pause);
    char text[64];
    std::snprintf(text, sizeof text, ", phase two %s in %.1f s", StopText(stop),
                  std::chrono::duration<double>(Clock::now() - reading).count());
    r.note += text;
    if (stop == Stop::kStalled) r.note += WaitingText(clients, server.port());
  }
  meter.Sample();
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.completed = row.pipelined > 0 ? "never read" : IdenticalText(clients);
  if (pause > seconds(1)) {
    char text[64];
    std::snprintf(text, sizeof text, "; longest pause %.1f s",
                  std::chrono::duration<double>(pause).count());
    r.note += text;
  }
  CloseAll(clients);
  r.afterCloseKiB = ResidentAfterClose(server, meter, cap);
  r.residentKiB = meter.ResidentPeakKiB();
  r.tcpKiB = meter.TcpPeakKiB();
  r.unsentBytes = meter.UnsentPeak();
  r.completed += ", " + KeptText(server, expected, row.events);
  if (row.pipelined > 0) {
    char text[96];
    std::snprintf(text, sizeof text, "; peak %.2fx the answer's %.1f MB (target <= 1.5x)",
                  r.residentKiB * 1024.0 / static_cast<double>(expected.text.size()),
                  static_cast<double>(expected.text.size()) / 1e6);
    r.note += text;
  }
  r.note += "; server " + server.Fate();
  return r;
}

void PrintLongResult(const LongCrowd& row, const Result& r) {
  std::printf("| %s | %s | %.0f | %.1f | %.0f | %s | %s | %s | %.1f | %s |\n", row.name,
              r.completed.c_str(), r.residentKiB / 1024.0,
              static_cast<double>(r.unsentBytes) / 1048576.0, r.tcpKiB / 1024.0,
              r.whileSent.c_str(), r.whileHeld.empty() ? "-" : r.whileHeld.c_str(),
              AfterCloseText(r.afterCloseKiB, r.residentKiB).c_str(), r.seconds, r.note.c_str());
  std::fflush(stdout);
}

void RunLongRow(const char* binary, const LongCrowd& row, const Expected& expected) {
  if (expected.text.empty()) {
    std::printf("| %s | skipped: the long day could not be read alone | | | | | | | | |\n",
                row.name);
    return;
  }
  if (!row.memoryLimit) return PrintLongResult(row, RunLongCrowd(binary, row, nullptr, expected));
  const ChildCgroup cgroup(kMemoryLimit);
  if (!cgroup.ok()) {
    std::printf("| %s | skipped: %s | | | | | | | | |\n", row.name, cgroup.why().c_str());
    return;
  }
  PrintLongResult(row, RunLongCrowd(binary, row, &cgroup, expected));
}

void RunRow(const char* binary, const Crowd& row) {
  if (!row.memoryLimit) return PrintResult(row, RunCrowd(binary, row, nullptr));
  const ChildCgroup cgroup(kMemoryLimit);
  if (!cgroup.ok()) {
    std::printf("| %s | skipped: %s | | | | | | | | |\n", row.name, cgroup.why().c_str());
    return;
  }
  PrintResult(row, RunCrowd(binary, row, &cgroup));
}

// Whether row `n` (from 1) is in `list`, numbers separated by commas; an empty list has all.
bool Chosen(const std::string& list, std::size_t n) {
  if (list.empty()) return true;
  const std::string padded = "," + list + ",";
  return padded.find("," + std::to_string(n) + ",") != std::string::npos;
}

// Whether any of rows [from, from + count) (from 1) is in `list`.
bool AnyChosen(const std::string& list, std::size_t from, std::size_t count) {
  for (std::size_t n = from; n < from + count; ++n) {
    if (Chosen(list, n)) return true;
  }
  return false;
}

void RunRows(const char* binary, const std::string& rowList, std::span<const Crowd> rows) {
  if (!AnyChosen(rowList, 1, rows.size())) return;
  std::printf(
      "| crowd | answered 200 | resident growth (MiB) | TCP buffers (MiB) | temporary files "
      "(MiB) | everyday request while sent (ms median / max, answered/tried) | while held | "
      "resident 5 s after close (MiB over before) | seconds | note |\n");
  std::printf("|---|---|--:|--:|--:|---|---|--:|--:|---|\n");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (Chosen(rowList, i + 1)) RunRow(binary, rows[i]);
  }
  std::printf("\n");
}

// The long rows are numbered on from `first`; each long day is read alone first, from a
// server of its own, once for each count of events.
void RunLongRows(const char* binary, const std::string& rowList, std::size_t first,
                 std::span<const LongCrowd> rows) {
  if (!AnyChosen(rowList, first, rows.size())) return;
  std::map<int, Expected> days;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!Chosen(rowList, first + i) || days.count(rows[i].events) != 0) continue;
    days[rows[i].events] = ReferenceDay(binary, rows[i].events);
    std::printf("The long day of %d events (%zu-byte titles), read alone: %.1f MB.\n",
                rows[i].events, kLongTitleBytes, days[rows[i].events].text.size() / 1e6);
  }
  std::printf(
      "Long answers: clients with a %d-byte receive buffer ask for the long day and read "
      "nothing until the server's size has held still for 1 s and 2 s more have passed; then "
      "they read, their receive buffers raised to %d bytes.\n",
      kLongReceiveBuffer, kReadingReceiveBuffer);
  std::printf(
      "| crowd | complete and as read alone | resident growth (MiB) | server's send queues "
      "(MiB) | TCP buffers (MiB) | everyday request while sent (ms median / max, "
      "answered/tried) | while held | resident 5 s after close (MiB over before) | seconds | "
      "note |\n");
  std::printf("|---|---|--:|--:|--:|---|---|--:|--:|---|\n");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (Chosen(rowList, first + i)) RunLongRow(binary, rows[i], days[rows[i].events]);
  }
  std::printf(
      "server's send queues: peak of the bytes the server's sockets hold written and not yet "
      "taken by their clients (tx_queue in /proc/net/tcp).\n\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s BINARY [HEADS [ROWS]]\n", argv[0]);
    return 2;
  }
  const char* binary = argv[1];
  const int heads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 6000;
  const std::string rowList = argc > 3 ? argv[3] : "";
  const Crowd rows[] = {
      {.name = "descriptor limit: 3000 everyday clients, soft limit 1024",
       .everyday = 3000,
       .softFileLimit = 1024},
      {.name = "partial 1 MiB heads", .heads = heads},
      {.name = "48 multipart deletes, 32 MiB file part each", .deletes = 48, .fileMiB = 32},
      {.name = "48 JSON creates, 32 MiB string each", .creates = 48, .createMiB = 32},
      {.name = "1 multipart delete, 1 GiB file part", .deletes = 1, .fileMiB = 1024},
      {.name = "mix: 1000 heads, 16 deletes, 16 creates, 200 everyday",
       .everyday = 200,
       .heads = 1000,
       .deletes = 16,
       .fileMiB = 32,
       .creates = 16,
       .createMiB = 32},
      {.name = "1 GiB memory limit: 100 events, 3000 heads, 48 deletes of 32 MiB",
       .heads = 3000,
       .deletes = 48,
       .fileMiB = 32,
       .keptEvents = 100,
       .memoryLimit = true},
  };
  const LongCrowd longRows[] = {
      {.name = "long day of 100 000 events, 200 clients", .events = 100000, .clients = 200},
      {.name = "long day of 100 000 events, 1000 clients", .events = 100000, .clients = 1000},
      {.name = "1 GiB memory limit: long day of 100 000 events, 1000 clients",
       .events = 100000,
       .clients = 1000,
       .memoryLimit = true},
      {.name = "pipelined: one connection asks 2000 times for a day of 50 000 events",
       .events = 50000,
       .pipelined = 2000},
  };
  bench::RaiseFileLimit(std::max(heads, 3200) + 64);
  ::signal(SIGPIPE, SIG_IGN);
  std::printf(
      "Each row on a fresh server; everyday requests meanwhile on new connections, one after "
      "another.\n");
  RunRows(binary, rowList, rows);
  RunLongRows(binary, rowList, std::size(rows) + 1, longRows);
  std::printf(
      "resident growth: the server's peak VmHWM (or sampled VmRSS) over its VmRSS before the "
      "crowd.\nTCP buffers: peak growth of the machine's TCP memory (/proc/net/sockstat), what "
      "was sent and not yet read.\ntemporary files: peak bytes of the regular files the server "
      "held open (/proc/PID/fd).\nresident 5 s after close: the server's VmRSS 5 s after the "
      "crowd's connections closed, over its VmRSS before the crowd; the target beside it is "
      "max(64 MiB, a tenth of the growth).\n");
  return 0;
}
