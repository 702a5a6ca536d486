#include "platform/httpd/conn.h"

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/httpd/body_stream.h"
#include "platform/httpd/channel.h"
#include "platform/httpd/conn_buffer.h"
#include "platform/httpd/limits.h"
#include "platform/httpd/parser.h"
#include "platform/httpd/request.h"
#include "platform/httpd/response.h"
#include "platform/os/memory.h"

namespace httpd {

bool ConnEntry::Activate() {
  ConnState s = state.load();
  while (s == ConnState::kNew || s == ConnState::kIdle) {
    if (state.compare_exchange_weak(s, ConnState::kActive)) return true;
  }
  return s == ConnState::kActive;
}

void ConnEntry::Idle() {
  ConnState s = ConnState::kActive;
  state.compare_exchange_strong(s, ConnState::kIdle);
}

ConnRegistry::ConnRegistry() { head_.prev = head_.next = &head_; }

void ConnRegistry::Reserve() {
  locks::MutexLock lock(mu_);
  ++reserved_;
}

void ConnRegistry::Unreserve() {
  locks::MutexLock lock(mu_);
  --reserved_;
}

void ConnRegistry::Add(ConnEntry* e) {
  locks::MutexLock lock(mu_);
  --reserved_;
  peak_ = std::max(peak_, ++count_);
  e->next = &head_;
  e->prev = head_.prev;
  head_.prev->next = e;
  head_.prev = e;
}

void ConnRegistry::Remove(ConnEntry* e, const std::function<void()>& close) {
  bool trim = false;
  {
    locks::MutexLock lock(mu_);
    e->prev->next = e->next;
    e->next->prev = e->prev;
    e->prev = e->next = nullptr;
    close();
    // When many connections have gone, hand their memory back to the system: the allocator
    // keeps freed blocks otherwise, and the process would stay as large as its busiest moment.
    if (--count_ <= peak_ / 2 && peak_ >= kTrimPeakConnections) {
      peak_ = count_;
      trim = true;
    }
  }
  if (trim) os::ReturnFreeMemory();
}

ConnPlace::ConnPlace(std::shared_ptr<EngineShared> shared) : shared_(std::move(shared)) {
  shared_->registry.Reserve();
}

ConnPlace::~ConnPlace() {
  if (shared_) shared_->registry.Unreserve();
}

void ConnPlace::Add(ConnEntry* e) {
  shared_->registry.Add(e);
  shared_.reset();
}

std::size_t ConnRegistry::CloseIdle(std::chrono::steady_clock::time_point now) {
  locks::MutexLock lock(mu_);
  std::size_t left = reserved_;
  for (ConnEntry* e = head_.next; e != &head_; e = e->next) {
    ConnState s = e->state.load();
    const bool stale = s == ConnState::kNew && now - e->opened > kStaleNewConnection;
    if ((s == ConnState::kIdle || stale) &&
        e->state.compare_exchange_strong(s, ConnState::kClosing)) {
      // The connection's own coroutine sees the end of its input and closes.
      os::ShutdownBoth(e->fd);
      continue;
    }
    if (e->state.load() != ConnState::kClosing) ++left;
  }
  return left;
}

namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// The completion of a connection's coroutine: an exception that escaped it has ended that
// connection only, and is reported.
auto ReportEscaped(std::shared_ptr<EngineShared> shared) {
  return [shared = std::move(shared)](std::exception_ptr e) {
    if (e) ReportException(*shared, "http: connection ended by an exception: ", e);
  };
}

class Conn {
 public:
  Conn(tcp::socket socket, ConnPlace place);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  static asio::awaitable<void> Run(std::unique_ptr<Conn> self);
  tcp::socket::executor_type executor() { return channel_.executor(); }

 private:
  enum class HeadResult { kGot, kEnded, kCutShort, kRefused, kNeedMore, kNeedMemory };
  enum class Next { kKeepOpen, kClose, kLinger };

  // Readies the buffer for the next request's head.
  void StartHead();
  // Parses the head from what is buffered: kGot, kRefused, kNeedMore with room made for more
  // bytes, or kNeedMemory when that room is past the allowance and no grant covers it yet.
  HeadResult ParseHead();
  // Makes the buffer at least `cap` bytes; false when that takes a grant the head lacks.
  bool GrowBuffer(std::size_t cap);
  // Gives back the head's grant once the buffer is within the allowance again.
  void ReleaseHeadGrant();
  // What a failed or ended read makes of the head: kCutShort once it has begun, else kEnded.
  HeadResult HeadReadFailed() const;
  // Gives back what the request made grow, once the connection stays open for the next one.
  void EndRequest();
  // Hands the connection to a coroutine of its own that lingers before the close.
  static void StartLinger(std::unique_ptr<Conn> self);

  // Serves the request whose head was parsed, answer included, and says what comes next.
  asio::awaitable<Next> Serve();
  // Readies the request, its body and the answer for the head just parsed.
  AnswerContext StartRequest(const Head& head);
  // The answer to an expectation the server can't meet, given before any handler sees it.
  void RefuseExpectation();
  bool IsServerOptions() const { return req_.target == "*" && req_.method == "OPTIONS"; }
  asio::awaitable<void> ServeOptions(const Head& head, AnswerContext& ctx);
  // Once the answer is settled: whether the rest of the body is to be drained before the
  // answer goes out; makes the answer close the connection where the body can't be read past.
  bool MustDrain(const Head& head);
  // Tells the answer what the drain made of the rest of the body.
  void NoteDrain(DrainResult drained);
  // Gives back what the request held once its answer has gone or can't go: the memory a long
  // answer took, and the grants for it and for the body's reader.
  void EndAnswer();
  // What follows an answer that went out whole.
  Next AfterAnswer(const Wire& wire) const;

  static asio::awaitable<void> Linger(std::unique_ptr<Conn> self);
  asio::awaitable<void> DiscardInput();

  bool UnreadInput() const { return !body_.done() || !buf_.unread().empty(); }

  SocketChannel channel_;
  ConnBuffer& buf_ = channel_.buffer();  // one buffer for heads and bodies, kept across requests
  std::shared_ptr<EngineShared> shared_;
  // What the connection holds of the memory budget: for a head past the allowance (the whole
  // head limit at once, so that a granted head can always be read to its end), for what the
  // request's body reader keeps, and for a long answer, the last two given back when the answer
  // has gone.
  Grant headGrant_{shared_->budget, this};
  Grant requestGrant_{shared_->budget, this};
  Grant answerGrant_{shared_->budget, this};
  ConnEntry entry_;
  HeadParser parser_;
  Request req_;
  ResponseBuffer resp_;
  BodyStream body_{channel_, requestGrant_, headGrant_};
};

Conn::Conn(tcp::socket socket, ConnPlace place)
    : channel_(std::move(socket)), shared_(place.shared()) {
  entry_.fd = channel_.nativeHandle();
  entry_.opened = std::chrono::steady_clock::now();
  place.Add(&entry_);
  resp_.UseGrants(answerGrant_, headGrant_, requestGrant_);
}

Conn::~Conn() {
  shared_->registry.Remove(&entry_, [this] { channel_.Close(); });
}

void Conn::StartHead() {
  parser_.Reset();
  buf_.NextRequest();
  ReleaseHeadGrant();
}

bool Conn::GrowBuffer(std::size_t cap) {
  if (cap > kConnAllowance && headGrant_.bytes() < kMaxConnBuffer) return false;
  buf_.Reserve(cap);
  return true;
}

void Conn::ReleaseHeadGrant() {
  if (buf_.capacity() <= kConnAllowance) headGrant_.Release();
}

Conn::HeadResult Conn::ParseHead() {
  while (!buf_.unread().empty()) {
    const HeadParser::Status st = parser_.Parse(buf_.unread());
    if (st == HeadParser::Status::kError) return HeadResult::kRefused;
    if (st != HeadParser::Status::kDone) break;
    const Head& head = parser_.head();
    if (head.contentLength == 0 || buf_.capacity() - head.size >= kConnBodyRoom) {
      return HeadResult::kGot;
    }
    // The body needs room after the head, and the head's views must see the buffer it lives
    // in: grow, then parse again.
    if (!GrowBuffer(buf_.unread().size() + kConnBodyRoom)) return HeadResult::kNeedMemory;
    parser_.Reset();
  }
  if (buf_.full() && !GrowBuffer(std::min(buf_.capacity() * 2, kMaxConnBuffer))) {
    return HeadResult::kNeedMemory;
  }
  return HeadResult::kNeedMore;
}

Conn::HeadResult Conn::HeadReadFailed() const {
  return parser_.Started(buf_.unread()) ? HeadResult::kCutShort : HeadResult::kEnded;
}

void Conn::EndRequest() {
  ReleaseRequest(req_);
  entry_.Idle();
}

asio::awaitable<void> Conn::Run(std::unique_ptr<Conn> self) {
  Conn& c = *self;
  Next next = Next::kClose;
  bool served = false;  // a request answered: what is read next waits for the loop's turn
  while (true) {
    c.StartHead();
    HeadResult got = c.ParseHead();
    // The head's reads are awaited here rather than in a coroutine of their own, which would
    // cost a frame for every request: 197 instructions per day query, 130 per creation
    // (bench/RESULTS.md, "Instructions per request, change by change", 7c6da03).
    while (got == HeadResult::kNeedMore || got == HeadResult::kNeedMemory) {
      if (got == HeadResult::kNeedMemory) {
        // The socket stays unread until the budget has room for the whole head.
        co_await c.headGrant_.GrowTo(kMaxConnBuffer, 0);
        got = c.ParseHead();
        continue;
      }
      const bool afterOthers = served && c.buf_.unread().empty();
      const bool more = c.channel_.Filled(co_await c.channel_.ReadNext(afterOthers));
      got = more ? c.ParseHead() : c.HeadReadFailed();
    }
    if (got == HeadResult::kEnded) break;
    if (!c.entry_.Activate()) break;  // a stop closed the connection meanwhile
    if (got == HeadResult::kCutShort) {
      co_await c.channel_.WriteAll({RawAnswer(HeadError::kBadRequest)});
      break;
    }
    if (got == HeadResult::kRefused) {
      co_await c.channel_.WriteAll({RawAnswer(c.parser_.error())});
      next = Next::kLinger;
      break;
    }
    next = co_await c.Serve();
    c.EndAnswer();
    if (next != Next::kKeepOpen) break;
    c.EndRequest();
    served = true;
  }
  if (next == Next::kLinger) StartLinger(std::move(self));
}

void Conn::StartLinger(std::unique_ptr<Conn> self) {
  self->entry_.Idle();  // a stop may cut the lingering short
  // On the connection's own loop, as Run is: its one thread runs both halves of the linger's
  // race (the discarding read and the timer), so they need no strand to keep them apart.
  auto executor = self->executor();
  auto done = ReportEscaped(self->shared_);
  asio::co_spawn(executor, Linger(std::move(self)), std::move(done));
}

asio::awaitable<Conn::Next> Conn::Serve() {
  const Head& head = parser_.head();
  AnswerContext ctx = StartRequest(head);
  if (head.expect == Expectation::kOther) {
    RefuseExpectation();
  } else if (IsServerOptions()) {
    co_await ServeOptions(head, ctx);
  } else {
    // Awaited here, not in a step of its own: a coroutine more would cost a frame for every
    // request, as the head's reads would (see Run).
    bool aborted = false;
    try {
      co_await shared_->handler(resp_, req_);
    } catch (...) {
      aborted = true;
      ReportException(*shared_,
                      "http: handler failed, connection closed: ", std::current_exception());
    }
    if (aborted || !resp_.valid()) co_return Next::kClose;  // no answer can be sent
  }
  ctx.mustClose = ctx.mustClose || shared_->closing.load();
  resp_.Settle(ctx);
  if (MustDrain(head)) NoteDrain(co_await body_.Drain());
  const Wire wire = resp_.Finish(CurrentHttpDate());
  // The answer usually fits in the socket's buffer at once: sent here, without a round through
  // the reactor; what the socket doesn't take goes the asynchronous way. That took 1 375
  // instructions off a day query and 1 440 off a creation (bench/RESULTS.md, "Instructions per
  // request, change by change", 0f547ce).
  Pieces unsent{wire.head, wire.body, wire.tail};
  if (!channel_.SendNow(unsent)) co_return Next::kClose;
  if (!unsent[0].empty() || !unsent[1].empty() || !unsent[2].empty()) {
    const auto [ec, n] = co_await channel_.WriteAll(unsent);
    if (ec) co_return Next::kClose;
  }
  co_return AfterAnswer(wire);
}

AnswerContext Conn::StartRequest(const Head& head) {
  buf_.KeepHead(head.size);
  FillRequest(head, req_);
  const bool isHead = req_.method == "HEAD";
  body_.Start(head, head.expect == Expectation::kContinue && head.http11);
  req_.body = &body_;
  resp_.Reset(isHead);
  return AnswerContext{head.http11, isHead, head.keepAlive10, head.closeRequested};
}

void Conn::RefuseExpectation() {
  resp_.header().Set("Connection", "close");
  resp_.WriteHeader(417);
}

asio::awaitable<void> Conn::ServeOptions(const Head& head, AnswerContext& ctx) {
  // Answered by the server itself; a body is read (up to a small limit) and dropped.
  resp_.header().Set("Content-Length", "0");
  if (head.contentLength == 0) co_return;
  std::array<char, kOptionsScratch> scratch;
  std::size_t total = 0;
  while (total <= kMaxOptionsBody) {
    const std::size_t n = co_await body_.Read(scratch);
    if (n == 0) break;
    total += n;
  }
  if (total > kMaxOptionsBody) ctx.mustClose = true;
}

bool Conn::MustDrain(const Head& head) {
  if (head.contentLength == 0 || resp_.closes()) return false;
  if (body_.continuePending() || body_.failed()) {
    // The client waits for "100 Continue" before it sends the body, or the body is broken:
    // either way what follows on the wire can't be read as the next request.
    resp_.CloseAfter();
    return false;
  }
  return !body_.done();
}

void Conn::NoteDrain(DrainResult drained) {
  if (drained == DrainResult::kTooBig) {
    resp_.CloseUnread();
  } else if (drained == DrainResult::kFailed) {
    resp_.CloseAfter();
  }
}

void Conn::EndAnswer() {
  resp_.Trim();
  requestGrant_.Release();
}

Conn::Next Conn::AfterAnswer(const Wire& wire) const {
  if (!wire.close) return Next::kKeepOpen;
  return UnreadInput() ? Next::kLinger : Next::kClose;
}

asio::awaitable<void> Conn::Linger(std::unique_ptr<Conn> self) {
  self->channel_.ShutdownSend();
  asio::steady_timer timer(co_await asio::this_coro::executor, kLinger);
  co_await (self->DiscardInput() || timer.async_wait(kTuple));
}

asio::awaitable<void> Conn::DiscardInput() {
  // Nothing read is kept: a buffer a large head grew goes back, and its grant with it.
  buf_.Clear();
  buf_.NextRequest();
  ReleaseHeadGrant();
  buf_.Reserve(kDrainBuffer);
  while (true) {
    const auto [ec, n] = co_await channel_.ReadMore();
    if (ec || n == 0) break;
  }
}

}  // namespace

void SpawnConnection(tcp::socket socket, std::shared_ptr<EngineShared> shared) {
  ConnPlace place(std::move(shared));
  auto executor = socket.get_executor();
  asio::post(executor, [socket = std::move(socket), place = std::move(place)]() mutable {
    auto done = ReportEscaped(place.shared());
    auto conn = std::make_unique<Conn>(std::move(socket), std::move(place));
    auto executor = conn->executor();
    asio::co_spawn(executor, Conn::Run(std::move(conn)), std::move(done));
  });
}

std::string ExceptionText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

void ReportException(const EngineShared& shared, std::string_view what, std::exception_ptr e) {
  if (!shared.errorLog) return;
  shared.errorLog(std::string(what) + ExceptionText(e));
}

}  // namespace httpd
