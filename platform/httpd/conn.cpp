#include "platform/httpd/conn.h"

#include <algorithm>
#include <array>

// Asio after the standard headers: its configuration reads what they define.
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "platform/httpd/chunked.h"
#include "platform/httpd/conn_buffer.h"
#include "platform/httpd/parser.h"
#include "platform/httpd/request.h"
#include "platform/httpd/response.h"
#include "platform/os/memory.h"

namespace httpd {

namespace {

// Connections open at once before closing half of them hands memory back.
constexpr std::size_t kTrimPeak = 256;

}  // namespace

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
    if (--count_ <= peak_ / 2 && peak_ >= kTrimPeak) {
      peak_ = count_;
      trim = true;
    }
  }
  if (trim) os::ReturnFreeMemory();
}

std::size_t ConnRegistry::CloseIdle(std::chrono::steady_clock::time_point now) {
  locks::MutexLock lock(mu_);
  std::size_t left = reserved_;
  for (ConnEntry* e = head_.next; e != &head_; e = e->next) {
    ConnState s = e->state.load();
    const bool stale = s == ConnState::kNew && now - e->opened > std::chrono::seconds(5);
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

// Room a head leaves in the buffer for reading the framing of its body.
constexpr std::size_t kMinBodyRoom = 256;
constexpr std::size_t kMaxBuffer = kMaxHeadBytes + kMinBodyRoom;
// The least a request's grant grows by when its body's reader keeps more than it covers.
constexpr std::size_t kMinRequestGrant = std::size_t{1} << 20;
// A body read at least this big goes straight into the handler's buffer.
constexpr std::size_t kDirectRead = 4096;
// An unread body is drained when less than this much of it is left; else the connection closes.
constexpr std::uint64_t kMaxDrain = 262144;
// The buffer a connection reads into when it drops input: a body it drains, what a client
// sends after the answer that closes its connection.
constexpr std::size_t kDrainBuffer = 16384;
// How much of the body of "OPTIONS *" is read before the connection is given up.
constexpr std::size_t kMaxOptionsBody = 4096;
// How long a closing connection that may have unread input keeps reading it, so that the
// close doesn't reset the connection before the client has read the answer.
constexpr auto kLinger = std::chrono::milliseconds(500);
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// The completion of a connection's coroutine: an exception that escaped it has ended that
// connection only, and is reported.
auto ReportEscaped(std::shared_ptr<EngineShared> shared) {
  return [shared = std::move(shared)](std::exception_ptr e) {
    if (e) ReportException(*shared, "http: connection ended by an exception: ", e);
  };
}

// `n` or `limit`, whichever is less: how much of what is left of a body fits in a size.
std::size_t AtMost(std::uint64_t n, std::size_t limit) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(n, limit));
}

class Conn;

enum class DrainResult { kDrained, kTooBig, kFailed };

// The body of the current request, read from the connection's buffer and socket.
class BodyStream final : public BodyReader {
 public:
  BodyStream(Conn& c, ConnBuffer& buf) : c_(c), buf_(buf) {}

  void Start(const Head& head, bool expectContinue);
  asio::awaitable<std::size_t> Read(std::span<char> buf) override;
  bool failed() const override { return failed_; }
  asio::awaitable<void> Hold(std::size_t bytes) override;

  bool done() const { return done_; }
  bool continuePending() const { return continuePending_; }
  // Reads and drops the rest of the body: up to kMaxDrain bytes of a chunked one.
  asio::awaitable<DrainResult> Drain();

 private:
  // Takes bytes of a body with a length from the connection's buffer, which holds some.
  std::size_t CopyBuffered(std::span<char> buf);
  // Reads bytes of a body with a length when the buffer holds none.
  asio::awaitable<std::size_t> ReadLength(std::span<char> buf);
  asio::awaitable<std::size_t> ReadChunked(std::span<char> buf);

  Conn& c_;  // for its socket
  ConnBuffer& buf_;
  bool chunked_ = false;
  bool done_ = true;
  bool failed_ = false;
  bool continuePending_ = false;
  std::uint64_t remaining_ = 0;  // of a body with a length, buffered bytes included
  ChunkedDecoder decoder_{kMaxHeadBytes};
};

class Conn {
 public:
  Conn(tcp::socket socket, std::shared_ptr<EngineShared> shared);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  static asio::awaitable<void> Run(std::unique_ptr<Conn> self);
  tcp::socket::executor_type executor() { return socket_.get_executor(); }

  // Reads what the socket has into `into`; 0 at the end of the input or on an error.
  asio::awaitable<std::size_t> ReadSome(std::span<char> into);
  // Reads what the socket has into the buffer's room; false at the end of the input or on an
  // error.
  asio::awaitable<bool> ReadMore();
  asio::awaitable<bool> WriteAll(std::string_view head, std::string_view body);
  // Grows what the current request holds of the memory budget to at least `bytes`, waiting
  // until the budget has them.
  asio::awaitable<void> HoldForRequest(std::size_t bytes);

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
  asio::awaitable<Next> Serve();
  asio::awaitable<void> ServeOptions(const Head& head, AnswerContext& ctx);
  // After the handler: whether the rest of the body is to be drained before the answer goes
  // out; sets `ctx` where the body means the connection must close.
  bool MustDrain(const Head& head, AnswerContext& ctx);
  // Sends what of head and body the socket takes without waiting and leaves the views on the
  // rest (both empty when all went); false on a failure of the connection.
  bool SendNow(std::string_view& head, std::string_view& body);
  static asio::awaitable<void> Linger(std::unique_ptr<Conn> self);
  asio::awaitable<void> DiscardInput();

  bool UnreadInput() const { return !body_.done() || !buf_.unread().empty(); }

  tcp::socket socket_;
  std::shared_ptr<EngineShared> shared_;
  // What the connection holds of the memory budget: for a head past the allowance (the whole
  // head limit at once, so that a granted head can always be read to its end), and for the
  // request being served (what its body's reader keeps, its answer), given back when it ends.
  Grant headGrant_{shared_->budget, this};
  Grant requestGrant_{shared_->budget, this};
  ConnEntry entry_;
  HeadParser parser_;
  Request req_;
  ResponseBuffer resp_;
  BodyStream body_{*this, buf_};
  ConnBuffer buf_;  // one buffer for heads and bodies, kept across requests
};

// --- BodyStream ---

void BodyStream::Start(const Head& head, bool expectContinue) {
  chunked_ = head.contentLength < 0;
  remaining_ = chunked_ ? 0 : static_cast<std::uint64_t>(head.contentLength);
  done_ = head.contentLength == 0;
  failed_ = false;
  continuePending_ = expectContinue && !done_;
  decoder_.Reset();
}

asio::awaitable<std::size_t> BodyStream::Read(std::span<char> buf) {
  if (done_ || failed_ || buf.empty()) co_return 0;
  if (continuePending_) {
    continuePending_ = false;
    const bool sent = co_await c_.WriteAll(kContinue, {});
    if (!sent) {
      failed_ = true;
      co_return 0;
    }
  }
  std::size_t n = 0;
  if (chunked_) {
    n = co_await ReadChunked(buf);
  } else if (!buf_.unread().empty()) {
    n = CopyBuffered(buf);  // the usual case, without a frame for ReadLength
  } else {
    n = co_await ReadLength(buf);
  }
  co_return n;
}

asio::awaitable<void> BodyStream::Hold(std::size_t bytes) { return c_.HoldForRequest(bytes); }

std::size_t BodyStream::CopyBuffered(std::span<char> buf) {
  const std::size_t n = buf_.Take(buf.first(AtMost(remaining_, buf.size())));
  remaining_ -= n;
  done_ = remaining_ == 0;
  return n;
}

asio::awaitable<std::size_t> BodyStream::ReadLength(std::span<char> buf) {
  const std::size_t want = AtMost(remaining_, buf.size());
  std::size_t n = 0;
  if (want >= kDirectRead) {
    // Never past the body's end, so the next request stays in the socket.
    n = co_await c_.ReadSome(buf.first(want));
    remaining_ -= n;
    done_ = remaining_ == 0;
  } else {
    buf_.RewindToHead();
    co_await c_.ReadMore();
    n = CopyBuffered(buf);
  }
  if (n == 0) failed_ = true;
  co_return n;
}

asio::awaitable<std::size_t> BodyStream::ReadChunked(std::span<char> buf) {
  while (true) {
    if (!buf_.unread().empty()) {
      std::size_t consumed = 0, produced = 0;
      const ChunkedDecoder::Status st = decoder_.Decode(buf_.unread(), buf, consumed, produced);
      buf_.Skip(consumed);
      done_ = st == ChunkedDecoder::Status::kDone;
      failed_ = st == ChunkedDecoder::Status::kError;
      if (produced > 0 || done_ || failed_) co_return produced;
    }
    if (decoder_.dataLeft() >= kDirectRead && buf.size() >= kDirectRead) {
      const std::size_t n =
          co_await c_.ReadSome(buf.first(AtMost(decoder_.dataLeft(), buf.size())));
      if (n == 0) break;
      decoder_.DataRead(n);
      co_return n;
    }
    buf_.RewindToHead();
    const bool more = co_await c_.ReadMore();
    if (!more) break;
  }
  failed_ = true;  // the connection ended inside the body
  co_return 0;
}

asio::awaitable<DrainResult> BodyStream::Drain() {
  if (!chunked_ && remaining_ >= kMaxDrain) co_return DrainResult::kTooBig;
  buf_.DropHead();
  buf_.Reserve(kDrainBuffer);
  std::uint64_t dropped = 0;
  while (!done_ && !failed_) {
    if (buf_.unread().empty()) {
      buf_.RewindToHead();
      const bool more = co_await c_.ReadMore();
      if (!more) {
        failed_ = true;
        break;
      }
    }
    if (!chunked_) {
      const std::size_t n = AtMost(remaining_, buf_.unread().size());
      buf_.Skip(n);
      remaining_ -= n;
      done_ = remaining_ == 0;
      continue;
    }
    // Decoded in place: the body bytes are dropped anyway. The output room is what the drain
    // may still drop, so the count is exact whatever the reads' sizes: once kMaxDrain body
    // bytes are gone, at least that many were unread, whether or not the body ended there.
    std::size_t consumed = 0, produced = 0;
    const std::span<char> out =
        buf_.unreadInPlace().first(AtMost(kMaxDrain - dropped, buf_.unread().size()));
    const ChunkedDecoder::Status st = decoder_.Decode(buf_.unread(), out, consumed, produced);
    buf_.Skip(consumed);
    dropped += produced;
    done_ = st == ChunkedDecoder::Status::kDone;
    failed_ = st == ChunkedDecoder::Status::kError;
    if (dropped == kMaxDrain) co_return DrainResult::kTooBig;
  }
  co_return failed_ ? DrainResult::kFailed : DrainResult::kDrained;
}

// --- Conn ---

Conn::Conn(tcp::socket socket, std::shared_ptr<EngineShared> shared)
    : socket_(std::move(socket)), shared_(std::move(shared)) {
  asio::error_code ec;
  socket_.set_option(tcp::no_delay(true), ec);
  // SendNow writes without waiting: a write the socket can't take at once reports would_block.
  socket_.non_blocking(true, ec);
  entry_.fd = socket_.native_handle();
  entry_.opened = std::chrono::steady_clock::now();
  shared_->registry.Add(&entry_);
}

Conn::~Conn() {
  shared_->registry.Remove(&entry_, [this] {
    asio::error_code ec;
    socket_.close(ec);
  });
}

asio::awaitable<std::size_t> Conn::ReadSome(std::span<char> into) {
  auto [ec, got] = co_await socket_.async_read_some(asio::buffer(into.data(), into.size()), kTuple);
  co_return ec ? 0 : got;
}

asio::awaitable<bool> Conn::ReadMore() {
  const std::size_t n = co_await ReadSome(buf_.room());
  buf_.Filled(n);
  co_return n > 0;
}

bool Conn::SendNow(std::string_view& head, std::string_view& body) {
  if (!socket_.non_blocking()) return true;  // the reactor then writes it all
  const std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::buffer(body)};
  asio::error_code ec;
  const std::size_t sent = socket_.write_some(parts, ec);
  if (ec) return ec == asio::error::would_block || ec == asio::error::try_again;
  if (sent < head.size()) {
    head.remove_prefix(sent);
  } else {
    body.remove_prefix(sent - head.size());
    head = {};
  }
  return true;
}

asio::awaitable<bool> Conn::WriteAll(std::string_view head, std::string_view body) {
  const std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::buffer(body)};
  auto [ec, n] = co_await asio::async_write(socket_, parts, kTuple);
  co_return !ec;
}

asio::awaitable<void> Conn::HoldForRequest(std::size_t bytes) {
  if (bytes <= requestGrant_.bytes()) co_return;
  // Grown in doubling steps, so that a reader that keeps growing waits a few times only.
  const std::size_t step = std::max({bytes, 2 * requestGrant_.bytes(), kMinRequestGrant});
  co_await requestGrant_.GrowTo(step, headGrant_.bytes());
}

void Conn::StartHead() {
  parser_.Reset();
  buf_.NextRequest();
  ReleaseHeadGrant();
}

bool Conn::GrowBuffer(std::size_t cap) {
  if (cap > kConnAllowance && headGrant_.bytes() < kMaxBuffer) return false;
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
    if (head.contentLength == 0 || buf_.capacity() - head.size >= kMinBodyRoom) {
      return HeadResult::kGot;
    }
    // The body needs room after the head, and the head's views must see the buffer it lives
    // in: grow, then parse again.
    if (!GrowBuffer(buf_.unread().size() + kMinBodyRoom)) return HeadResult::kNeedMemory;
    parser_.Reset();
  }
  if (buf_.full() && !GrowBuffer(std::min(buf_.capacity() * 2, kMaxBuffer))) {
    return HeadResult::kNeedMemory;
  }
  return HeadResult::kNeedMore;
}

Conn::HeadResult Conn::HeadReadFailed() const {
  return parser_.Started(buf_.unread()) ? HeadResult::kCutShort : HeadResult::kEnded;
}

asio::awaitable<void> Conn::Run(std::unique_ptr<Conn> self) {
  Conn& c = *self;
  Next next = Next::kClose;
  while (true) {
    c.StartHead();
    HeadResult got = c.ParseHead();
    // The head's reads are awaited here rather than in a coroutine of their own, which would
    // cost a frame for every request.
    while (got == HeadResult::kNeedMore || got == HeadResult::kNeedMemory) {
      if (got == HeadResult::kNeedMemory) {
        // The socket stays unread until the budget has room for the whole head.
        co_await c.headGrant_.GrowTo(kMaxBuffer, 0);
        got = c.ParseHead();
        continue;
      }
      const std::span<char> room = c.buf_.room();
      auto [ec, n] =
          co_await c.socket_.async_read_some(asio::buffer(room.data(), room.size()), kTuple);
      if (ec || n == 0) {
        got = c.HeadReadFailed();
      } else {
        c.buf_.Filled(n);
        got = c.ParseHead();
      }
    }
    if (got == HeadResult::kEnded) break;
    if (!c.entry_.Activate()) break;  // a stop closed the connection meanwhile
    if (got == HeadResult::kCutShort) {
      co_await c.WriteAll(RawAnswer(HeadError::kBadRequest), {});
      break;
    }
    if (got == HeadResult::kRefused) {
      co_await c.WriteAll(RawAnswer(c.parser_.error()), {});
      next = Next::kLinger;
      break;
    }
    next = co_await c.Serve();
    c.requestGrant_.Release();
    if (next != Next::kKeepOpen) break;
    c.resp_.Trim();
    ReleaseRequest(c.req_);
    c.entry_.Idle();
  }
  if (next == Next::kLinger) {
    c.entry_.Idle();  // a stop may cut the lingering short
    auto strand = asio::make_strand(c.socket_.get_executor());
    auto done = ReportEscaped(c.shared_);
    asio::co_spawn(strand, Linger(std::move(self)), std::move(done));
  }
}

asio::awaitable<Conn::Next> Conn::Serve() {
  const Head& head = parser_.head();
  buf_.KeepHead(head.size);
  FillRequest(head, req_);
  const bool http11 = req_.ProtoAtLeast(1, 1);
  const bool isHead = req_.method == "HEAD";
  body_.Start(head, head.expect == Expectation::kContinue && http11);
  req_.body = &body_;
  resp_.Reset(isHead);
  AnswerContext ctx{http11, isHead, head.keepAlive10, head.closeRequested, false, {}};

  if (head.expect == Expectation::kOther) {
    // An expectation we can't meet: refused before any handler sees the request.
    resp_.header().Set("Connection", "close");
    resp_.WriteHeader(417);
  } else {
    if (req_.target == "*" && req_.method == "OPTIONS") {
      co_await ServeOptions(head, ctx);
    } else {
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
    if (MustDrain(head, ctx)) {
      const DrainResult drained = co_await body_.Drain();
      ctx.bodyTooBig = drained == DrainResult::kTooBig;
      ctx.mustClose = ctx.mustClose || drained == DrainResult::kFailed;
    }
  }
  ctx.date = CurrentHttpDate();
  const Wire wire = resp_.Finish(ctx);
  // A long answer is built already: it is counted, so that others wait until it has gone.
  if (const std::size_t size = wire.head.size() + wire.body.size(); size > kConnAllowance) {
    requestGrant_.ChargeTo(size);
  }
  // The answer usually fits in the socket's buffer at once: sent here, without a round through
  // the reactor; what the socket doesn't take goes the asynchronous way.
  std::string_view unsentHead = wire.head, unsentBody = wire.body;
  if (!SendNow(unsentHead, unsentBody)) co_return Next::kClose;
  if (!unsentHead.empty() || !unsentBody.empty()) {
    const bool sent = co_await WriteAll(unsentHead, unsentBody);
    if (!sent) co_return Next::kClose;
  }
  if (wire.close) co_return UnreadInput() ? Next::kLinger : Next::kClose;
  co_return Next::kKeepOpen;
}

asio::awaitable<void> Conn::ServeOptions(const Head& head, AnswerContext& ctx) {
  // Answered by the server itself; a body is read (up to a small limit) and dropped.
  resp_.header().Set("Content-Length", "0");
  if (head.contentLength == 0) co_return;
  std::array<char, 1024> scratch;
  std::size_t total = 0;
  while (total <= kMaxOptionsBody) {
    const std::size_t n = co_await body_.Read(scratch);
    if (n == 0) break;
    total += n;
  }
  if (total > kMaxOptionsBody) ctx.mustClose = true;
}

bool Conn::MustDrain(const Head& head, AnswerContext& ctx) {
  ctx.mustClose = ctx.mustClose || shared_->closing.load();
  if (head.contentLength == 0 || resp_.WillClose(ctx)) return false;
  if (body_.continuePending() || body_.failed()) {
    // The client waits for "100 Continue" before it sends the body, or the body is broken:
    // either way what follows on the wire can't be read as the next request.
    ctx.mustClose = true;
    return false;
  }
  return !body_.done();
}

asio::awaitable<void> Conn::Linger(std::unique_ptr<Conn> self) {
  asio::error_code ec;
  self->socket_.shutdown(tcp::socket::shutdown_send, ec);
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
    const std::size_t n = co_await ReadSome(buf_.room());
    if (n == 0) break;
  }
}

}  // namespace

void SpawnConnection(tcp::socket socket, std::shared_ptr<EngineShared> shared) {
  shared->registry.Reserve();
  auto executor = socket.get_executor();
  asio::post(executor, [socket = std::move(socket), shared = std::move(shared)]() mutable {
    auto done = ReportEscaped(shared);
    auto conn = std::make_unique<Conn>(std::move(socket), std::move(shared));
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
