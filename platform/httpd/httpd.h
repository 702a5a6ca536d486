// httpd is a small HTTP/1.1 server engine on Asio coroutines. It knows nothing of the
// service that runs on it: a Handler gets a Request and a ResponseWriter and writes one answer.
//
// This header is the engine's whole contract with what runs on it: the service includes it and
// no other header of platform/httpd, and it includes none of them. The contract is what is
// public here. The private members (a RequestHeader's view of its field lines, which the
// engine's field-line code makes and reads; Router's table; Engine's Impl) are the engine's and
// change with it. Tests of what runs on the engine make requests with testing.h. The folder's
// other headers are the engine's own, for its sources, its tests, the fuzz targets and the
// benchmarks of its parts.
//
// Threads: one Engine runs one event loop per thread (an io_context each) and hands each
// accepted connection to one of them, where it stays for its whole life. Each connection is one
// coroutine, so one Request and its ResponseWriter are only ever used by one thread; the Router
// and the handlers it holds are shared by all connections, on every loop, and must be safe to
// call concurrently.
#ifndef PLATFORM_HTTPD_HTTPD_H_
#define PLATFORM_HTTPD_HTTPD_H_

#include <array>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httpd {

// RequestHeader is a request's header fields, read where they stand in the connection's buffer:
// it keeps no list, only a view of the field lines, and each lookup or walk reads them again.
// Lookups ignore the letter case of names; names and values are as the client sent them (a
// value without the blanks around it). The fields the engine reads itself are not among them:
// Host (Request::host), Transfer-Encoding, and Content-Length when the body is chunked
// (Request::contentLength); a Content-Length sent more than once (with equal values) is there
// once.
//
// A value type of a few words, safe to copy; what it hands out, its iterators included, views
// the same bytes, which the engine keeps until the handler returns. It keeps no list: whatever
// the number of fields (a head may hold a quarter of a million within its size limit), it costs
// two words and a flag.
class RequestHeader {
 public:
  using Field = std::pair<std::string_view, std::string_view>;  // (name, value)

  RequestHeader() = default;  // no fields

  // The first value of `name`, or "" when there is none.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;

  // The fields in the order they came, as (name, value) views.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Field;
    using difference_type = std::ptrdiff_t;
    using pointer = const Field*;
    using reference = const Field&;

    const_iterator() = default;
    reference operator*() const { return field_; }
    pointer operator->() const { return &field_; }
    const_iterator& operator++() {
      Advance();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      Advance();
      return old;
    }
    bool operator==(const const_iterator& o) const { return at_ == o.at_; }

   private:
    friend class RequestHeader;
    const_iterator(std::string_view lines, bool chunked, std::size_t pos);
    void Advance();

    std::string_view lines_;
    std::size_t at_ = 0;    // where the current field's line begins; the lines' size at the end
    std::size_t next_ = 0;  // where the line after it begins
    bool chunked_ = false;
    bool lengthSeen_ = false;
    Field field_;
  };
  const_iterator begin() const { return const_iterator(lines_, chunked_, 0); }
  const_iterator end() const { return const_iterator(lines_, chunked_, lines_.size()); }

 private:
  // The engine makes each request's of the head's field lines (fields.h).
  friend RequestHeader FieldLinesHeader(std::string_view lines, bool chunked);
  RequestHeader(std::string_view lines, bool chunked) : lines_(lines), chunked_(chunked) {}

  std::string_view lines_;  // the field lines, each ending in LF or CRLF and holding a colon
  bool chunked_ = false;    // the body is chunked: Content-Length lines are left out
};

// Header is the response's header fields, an ordered list that owns its names and values.
// Lookups ignore the letter case of names; names are kept as the handler set them. Once the
// answer's status is out, the engine's ResponseWriter freezes its Header: it reads as it was,
// and the calls that would change it change nothing.
class Header {
 public:
  // The first value of `name`, or "" when there is none.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of `name` with `value`, where the first of them stood (else at the
  // end).
  void Set(std::string_view name, std::string_view value);
  // Adds one more value of `name`, at the end.
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);

  // The fields in the order they were set.
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
  void Clear();
  // Clear, and give back the storage of a long list of fields.
  void Trim();

 private:
  friend class ResponseBuffer;  // the engine's writer, which freezes and thaws it

  std::vector<std::pair<std::string, std::string>> fields_;
  // Fields cleared away, kept so that the next ones reuse their strings' storage; only small
  // ones, so that one large value does not stay with the connection.
  std::vector<std::pair<std::string, std::string>> spare_;
  bool frozen_ = false;
};

// BodyReader reads one request's body lazily: nothing of it is read from the socket until the
// handler asks. The first Read of a request whose client sent "Expect: 100-continue" first sends
// the interim "100 Continue" answer.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Reads up to `buf.size()` bytes of the body into `buf` (buf.size() > 0). Returns the count
  // read; 0 means the body has ended (or was empty). A broken or malformed body (a bad chunk,
  // a closed connection) also ends it: `failed()` then turns true.
  virtual asio::awaitable<std::size_t> Read(std::span<char> buf) = 0;
  virtual bool failed() const = 0;
  // Tells the engine that what reads the body now keeps `bytes` of memory for this request,
  // and waits, the socket unread, while the server's shared memory budget can't cover them
  // (the server's memory for requests in flight is bounded; a crowd of large requests is slowed
  // down, never refused). ReadBody calls it for sinks that say what they keep. A reader that
  // has no budget to wait for keeps this default, which returns at once.
  virtual asio::awaitable<void> Hold(std::size_t bytes) {
    (void)bytes;
    co_return;
  }
};

// What a body's reader may keep before it tells the engine (BodyReader::Hold): the usual
// request's whole body.
inline constexpr std::size_t kHeldAllowance = 65536;

// The buffer ReadBody reads into: 256 bytes in place, enough for the short bodies most requests
// carry, and 16 KiB from the heap once a read fills those. It lives in a coroutine frame, and
// Asio reuses a finished frame's memory only when the frame is small (with Asio's block cache,
// 837 instructions less per creation at 512 bytes; 256 came with the JSON reader's kept state:
// bench/RESULTS.md, "Instructions per request, change by change", 464ef76 and 10867b0).
class BodyBuffer {
 public:
  std::span<char> span() {
    return large_ ? std::span<char>(large_.get(), kLargeSize) : std::span<char>(small_);
  }
  // Takes the count the last read into span() gave; returns those bytes, which stay valid until
  // the next read.
  std::string_view filled(std::size_t n) {
    const std::string_view got(span().data(), n);
    if (!large_ && n == small_.size()) large_ = std::make_unique<char[]>(kLargeSize);
    return got;
  }

 private:
  static constexpr std::size_t kLargeSize = 16384;
  std::array<char, 256> small_;
  std::unique_ptr<char[]> large_;
};

// Reads the whole body from `body` into a Sink made in the reading coroutine's frame from
// `args` (copies kept in that frame until the read ends: the Sink may view them or move from
// them), and returns what its Finish gives. The Sink has `bool Feed(std::string_view piece)`,
// which takes each piece (valid during the call only) and returns false to stop the reading,
// and `Finish(bool ended)`, where `ended` is false when Feed stopped it (else the body was read
// to its end; BodyReader::failed says whether it broke). A Sink that keeps much of what it is
// fed has `std::size_t held() const`, the bytes it keeps: past kHeldAllowance the reading waits
// for the server's memory budget to cover them (BodyReader::Hold). Hand the result back from a
// function rather than await it in a coroutine of one's own: the read then costs one frame, not
// two.
template <class Sink, class... Args>
auto ReadBody(BodyReader& body, Args... args)
    -> asio::awaitable<decltype(std::declval<Sink&>().Finish(true))> {
  Sink sink(args...);
  BodyBuffer buf;
  for (;;) {
    const std::size_t n = co_await body.Read(buf.span());
    const std::string_view piece = buf.filled(n);
    if (piece.empty()) co_return sink.Finish(true);
    if (!sink.Feed(piece)) co_return sink.Finish(false);
    if constexpr (requires(const Sink& s) { s.held(); }) {
      if (sink.held() > kHeldAllowance) co_await body.Hold(sink.held());
    }
  }
}

// What a request's head says, as the engine parsed it: views into the connection's buffers,
// valid only until the handler returns; copy what must outlive it.
struct RequestHead {
  std::string_view method;  // as sent, letter case kept ("POST", "post")
  std::string_view target;  // the request target as sent ("/a%5Fb?x=1", "*")
  // The path of the target in its escaped form ("/a%5Fb"; "*" for the target "*", "" for an
  // authority alone).
  std::string_view rawPath;
  std::string_view rawQuery;  // everything after the first "?" of the target, "#" included
  int protoMajor = 1;
  int protoMinor = 1;
  std::string_view host;  // the Host header (or the host of an absolute target)
  RequestHeader header;
  // -1 when the length is unknown (chunked), else the Content-Length (0 when there is none).
  std::int64_t contentLength = 0;
};

// Request is one parsed request: its head, the decoded path and the body.
struct Request : RequestHead {
  std::string path;            // the path percent-decoded ("/a_b")
  BodyReader* body = nullptr;  // never null inside a handler

  bool ProtoAtLeast(int major, int minor) const {
    return protoMajor > major || (protoMajor == major && protoMinor >= minor);
  }
};

// What an answer's body may hold without asking the server's memory budget for it: an answer
// this long or shorter never waits (ResponseWriter::Reserve).
inline constexpr std::size_t kAnswerAllowance = 16384;

// ResponseWriter collects one answer. The engine sends the head and the body when the handler
// returns: the status line with the standard reason phrase, the handler's headers sorted by
// name, then Date, Content-Length, Connection and Transfer-Encoding where they apply.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // The headers to send; changes after the first WriteHeader or Write have no effect.
  virtual Header& header() = 0;
  // Sets the status (only the first call counts). A Write without it sends 200. A first status
  // outside 100..999 sends no answer: what is written after it is dropped, and when the
  // handler returns the connection closes without an answer and without a report.
  virtual void WriteHeader(int statusCode) = 0;
  // Appends to the body (the body of a HEAD answer is dropped).
  virtual void Write(std::string_view data) = 0;
  // Appends to the body as Write does, and takes over `data`'s storage when nothing was written
  // before, so that a long body built whole is held once, not copied.
  virtual void WriteOwned(std::string data) = 0;
  // Waits, with the connection unread, until the server's memory budget covers an answer whose
  // body holds `bytes`; a later call sets the figure anew (a smaller one gives the difference
  // back at once). A handler about to build a body longer than kAnswerAllowance calls it first,
  // so that a crowd of long answers holds no more memory than the budget; a shorter one needs
  // no call. The engine counts an answer that outgrows its reservation when it is sent, without
  // a wait. (A writer that wraps another passes both calls on, or the budget loses sight of the
  // answer.)
  virtual asio::awaitable<void> Reserve(std::size_t bytes) = 0;
  // Reserves as Reserve does when the budget covers `bytes` at once, without a wait; false when
  // it can't (nothing is reserved then: call Reserve).
  virtual bool TryReserve(std::size_t bytes) = 0;
  // An empty buffer with room for at least `bytes`, to build a long body in and hand to
  // WriteOwned: one the server keeps warm from an earlier answer on this thread when one is
  // large enough, so that its pages need not be mapped and faulted in again; else a new one.
  virtual std::string BodyBuffer(std::size_t bytes) = 0;
};

// Handler serves one request. It may read the body, must not keep references to the request or
// the writer beyond its return, and lets no exception escape (one that does closes the
// connection without an answer being sent, and is reported through EngineOptions::errorLog).
using Handler = std::function<asio::awaitable<void>(ResponseWriter&, Request&)>;

// Router is the route table: routes keyed by method and exact path. Requests that no route takes
// are answered by the router itself (the "*" target, 301 to the cleaned path, 405, 404).
class Router {
 public:
  // REQUIRES: called before serving starts. `path` is compared with the request's
  // percent-decoded path segments exactly, letter case included.
  void Handle(std::string_view method, std::string_view path, Handler handler);
  // Finds the route at the call and returns its handler's awaitable; an answer the router
  // gives itself is written when the result is awaited.
  asio::awaitable<void> Serve(ResponseWriter& w, Request& r) const;
  // The router as a Handler; the Router must outlive it.
  Handler AsHandler() const;

 private:
  struct Route {
    std::string method;
    std::string path;
    Handler handler;
  };
  // What the router makes of a request: a route takes it, or the router answers it itself.
  struct Routing {
    enum class Kind { kRoute, kBadTarget, kRedirect, kNoRoute };
    Kind kind = Kind::kNoRoute;
    const Handler* handler = nullptr;  // kRoute: the route's handler
    std::string cleaned{};             // kRedirect: the cleaned path
  };
  Routing Classify(const Request& r) const;
  // The router's own answer to a request that no route takes.
  asio::awaitable<void> AnswerUnrouted(ResponseWriter& w, Request& r, Routing routing) const;
  std::vector<Route> routes_;
};

// EngineOptions holds what an Engine takes besides its handler.
struct EngineOptions {
  std::string addr;  // ":8080", ":0"; the host part is empty: all local addresses
  // Where the server writes its own reports (the accept-error retry line, an exception that
  // escaped a connection or a serving thread); one call per line, without the line feed. May be
  // called from any thread.
  std::function<void(std::string_view)> errorLog;
  // Event loops that run the connections, each on a thread of its own; 0 means one per core
  // the process may run on.
  unsigned threads = 0;
  // The memory, in bytes, that requests in flight may hold at once beyond each connection's
  // small allowance (a large head, what a body's reader keeps, a long answer); a connection
  // that needs more waits for it. 0 sizes it from the memory the process may use.
  std::size_t memoryBudget = 0;
};

// What Start and Stop return: whether serving or the stop ended as it should and, when not, the
// failure's text for a report.
struct EngineResult {
  enum class Kind : std::uint8_t {
    kOk,                // Start: serving ended once Stop began; Stop: no connection was left
    kFailed,            // Start: listening, or accepting for good, failed
    kDeadlineExceeded,  // Stop: the deadline passed with connections still open
  };
  Kind kind = Kind::kOk;
  // "" for kOk; else what failed: "listen tcp :8080: bind: Address already in use",
  // "context deadline exceeded".
  std::string error;

  bool ok() const { return kind == Kind::kOk; }
};

// Engine is the HTTP server itself: it listens on one address, accepts on the thread that calls
// Start, and serves each connection on a coroutine of its own, on its loops in turn.
// Start and Stop may be called from different threads; each at most once.
class Engine {
 public:
  Engine(EngineOptions options, Handler handler);
  // Ends serving; may run while Start runs on another thread. It begins a stop as Stop does,
  // waits until Start has returned, and stops the loops: no handler is resumed past the step it
  // is in. What follows depends on whether a Stop gave up (returned kDeadlineExceeded):
  // - None did: it waits for the loops' threads to end, then closes every connection still
  //   open where it stands: a handler waiting at an await is destroyed there, an answer being
  //   sent is cut short. Nothing of the engine runs once it returns.
  // - One did: handlers may still be running, and it waits for none. The loops' threads go on,
  //   detached, to the end of the step they are in, and the engine's state (its loops, its
  //   connections and what they share, the handler included) is kept, never freed, for the
  //   rest of the process, so that nothing such a handler touches is freed under it. What the
  //   handler refers to must last as long: the caller ends the process rather than free it.
  // REQUIRES: not called from a handler or from errorLog.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Listens and serves until Stop. Returns kOk once Stop has begun (at once if it began
  // before), else kFailed with the failure's text: the listener's ("listen tcp :8080: bind:
  // Address already in use", "listen tcp: address 70000: invalid port"), a serving thread the
  // system would not make ("http: serving threads failed to start: " and its text), an accept
  // failure that isn't temporary, or an exception that escaped the accept loop ("http: accept
  // loop failed: " and its text).
  EngineResult Start();

  // The port actually listened on, once listening (0 before); for tests that listen on ":0".
  std::uint16_t port() const;

  // Graceful stop: answers carry "Connection: close" from now on, the listener closes at once
  // (Start returns kOk), and idle connections are closed, polling with a growing pause, until
  // none is left (kOk) or `deadline` passes (kDeadlineExceeded, "context deadline exceeded").
  // Requests in flight are never interrupted. Does not wait for handlers after the deadline.
  EngineResult Stop(std::chrono::steady_clock::time_point deadline);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace httpd

#endif  // PLATFORM_HTTPD_HTTPD_H_
