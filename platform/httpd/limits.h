// The engine's limits and tuning in one place: what a request may send, what a connection keeps
// between requests, what all connections share, its pauses, and the sizes the hot path was tuned
// to. (Three belong to the public contract and stand in httpd.h: kHeldAllowance, what a body's
// reader may keep before it asks the budget, kAnswerAllowance, what an answer's body may hold
// before its handler reserves the memory, and BodyBuffer's sizes.) Each limit has a name of its
// own, even where two share a value, so that changing one moves no other. Figures cited from
// bench/RESULTS.md name its section and the commit measured.
// Private to the engine: what runs on it uses httpd.h only.
#ifndef PLATFORM_HTTPD_LIMITS_H_
#define PLATFORM_HTTPD_LIMITS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace httpd {

// What a request may send

// The most bytes a head may take: the request line, the header lines and the blank line that
// ends them, with any blank lines before the request line: 1 MiB and 4 KiB over it, however
// many fields it holds; a longer head is answered 431. The parser keeps offsets into the head,
// which this keeps far below 4 GiB.
inline constexpr std::size_t kMaxHeadBytes = 1048576 + 4096;

// The most bytes the trailer section of a chunked body may take. Trailer lines are field lines
// like a head's and get the same room, so that trailers a head could hold are taken; they are
// dropped as they are read (the decoder keeps no byte of them), so this bounds the reading,
// not memory.
inline constexpr std::size_t kMaxTrailerBytes = 1048576 + 4096;

// The room a full head leaves in the connection's buffer for reading its body's framing (a
// chunk size line, or the first bytes of the body).
inline constexpr std::size_t kConnBodyRoom = 256;
// The most a connection's buffer grows to: the largest head and the room after it. It must hold
// a whole head, so it follows the head limit.
inline constexpr std::size_t kMaxConnBuffer = kMaxHeadBytes + kConnBodyRoom;

// A chunk's size line, its line feed included, is shorter than this, else the body fails. A
// size in hex digits and an extension, which the engine ignores, need a few dozen bytes.
inline constexpr std::size_t kMaxChunkSizeLine = 4096;
// The framing a chunked body may carry beyond 16 bytes and twice the data of each chunk, summed
// over the body, before the body fails: a sender could otherwise make the engine read any amount
// of extensions for one byte of data. 16 KiB is far above what honest chunking adds.
inline constexpr std::uint64_t kMaxChunkFramingExcess = 16 * 1024;
// The largest chunk size, as for a Content-Length: a size past it is refused, never wrapped.
inline constexpr std::uint64_t kMaxChunkSize = INT64_MAX;

// An unread body is drained, so that the connection can serve the next request, when less than
// this much of it is left (a chunked one: until this much of it is gone); else the connection
// closes after the answer. Reading a quarter of a MiB costs less than a new connection.
inline constexpr std::uint64_t kMaxDrain = 262144;
// How much of the body of "OPTIONS *" is read, and dropped, before the connection is given up.
inline constexpr std::size_t kMaxOptionsBody = 4096;
// The buffer that body is read into, on the coroutine's frame.
inline constexpr std::size_t kOptionsScratch = 1024;

// What an answer is framed by

// The most body bytes an answer is sent with a Content-Length for (unless the handler set
// one); a longer body is sent chunked (HTTP/1.1) or up to the connection's end (HTTP/1.0), in
// chunks as a buffer of this size would send them.
inline constexpr std::size_t kMaxBufferedBody = 2048;

// What an answer's reservation (ResponseWriter::Reserve) holds beyond its body: room for the
// head with the engine's own fields and a chunk's size line. A larger head is counted when the
// answer is sent.
inline constexpr std::size_t kAnswerFraming = 1024;

// What a connection keeps between requests: an idle connection costs what a fresh one does,
// plus at most these. Larger ones are given back when the request ends.

// The answer's body and its wire text, each: the usual answer, under 2 KiB, fits many times
// over. Not measured on its own (bench/RESULTS.md, "Memory per request shape", finds what an
// idle connection keeps to be the allocator's and Asio's caches, not the connection's).
inline constexpr std::size_t kKeptAnswerBytes = 16 * 1024;
// The long bodies' buffers a loop keeps warm between answers (ResponseWriter::BodyBuffer): at
// most kWarmBodies of them, each of at most kMaxWarmBody bytes, so that a loop's long answers of
// everyday size (a month of a thousand events is 90 KB) are built in pages already the
// process's, with no mapping or page faults per answer. What they hold is outside the budget,
// as each connection's allowance is: at most 2 MiB a loop. Larger bodies go back when sent.
inline constexpr std::size_t kWarmBodies = 2;
inline constexpr std::size_t kMaxWarmBody = std::size_t{1} << 20;
// The chunk sizes of a long answer (one per 2048 bytes of body): 512 bytes for answers up to
// 128 KiB. Not measured.
inline constexpr std::size_t kKeptChunkSizes = 64;
// The answer's fields in name order, as Finish writes them: a pointer each, 256 bytes for the
// usual answer's handful. Not measured.
inline constexpr std::size_t kKeptSortedFields = 32;

// The request's decoded path: a long one goes back when the request ends ("Memory per request
// shape", After: the 1 MiB path left 1.0 MiB with its connection before, 0.03 MiB after).
inline constexpr std::size_t kKeptPathBytes = 256;
// The answer's cleared fields, kept so that the next answer's reuse their strings' storage: an
// answer rarely sets more, or longer ones. Not measured.
inline constexpr std::size_t kKeptSpareFields = 32;
inline constexpr std::size_t kKeptSpareFieldBytes = 256;

// The connection's buffer: this much in place, enough for the usual request's head and body,
// and a heap buffer of at least kConnFirstHeapBytes only while a request needs more (brought in
// with the connection's state made on the pool, 9bd4850; no figure of its own).
inline constexpr std::size_t kConnInlineBytes = 1024;
inline constexpr std::size_t kConnFirstHeapBytes = 4096;
// The buffer a connection reads into when it drops input: a body it drains, what a client
// sends after the answer that closes its connection.
inline constexpr std::size_t kDrainBuffer = 16384;

// When as many connections as this were open at once and half of them have closed, the engine
// hands the allocator's free memory back to the system, else the process would stay as large as
// its busiest moment. Not measured.
inline constexpr std::size_t kTrimPeakConnections = 256;

// Memory shared by all connections (budget.h)

// What a connection may hold of its own, never held back: its buffer for heads and bodies up to
// this size. Everyday heads and bodies are far smaller.
inline constexpr std::size_t kConnAllowance = 16384;
// The budget an engine gets when its options set none is an eighth of the memory the process
// may use, at least kMinBudget and at most kMaxBudget ("Crowds of clients": 6 000 partial 1 MiB
// heads grew the process by 412 MiB with it, 6.45 GiB without).
inline constexpr std::size_t kMinBudget = std::size_t{32} << 20;
inline constexpr std::size_t kMaxBudget = std::size_t{256} << 20;
// The least a request's grant grows by when its body's reader keeps more than it covers: a
// reader that keeps growing waits a few times only.
inline constexpr std::size_t kMinRequestGrant = std::size_t{1} << 20;

// Time

// How long a closing connection that may have unread input keeps reading it, so that the close
// doesn't reset the connection before the client has read the answer.
inline constexpr std::chrono::milliseconds kLinger{500};
// A graceful stop closes a connection that has sent no request head this long after it opened,
// as it closes idle ones; one younger than this may be on its way to a request.
inline constexpr std::chrono::seconds kStaleNewConnection{5};
// The pause after a failed accept doubles from the first to the most.
inline constexpr std::chrono::milliseconds kFirstAcceptPause{5};
inline constexpr std::chrono::milliseconds kMaxAcceptPause{1000};
// A graceful stop polls for idle connections with a pause that doubles from the first to the
// most, each with up to a tenth more at random (server.cpp), so that stops don't beat in step.
inline constexpr std::chrono::milliseconds kFirstPollPause{1};
inline constexpr std::chrono::milliseconds kMaxPollPause{500};
// The listening socket's backlog; the system caps it at its own maximum.
inline constexpr int kListenBacklog = 65535;

// Tuning

// A body read at least this big goes straight into the reader's buffer rather than through the
// connection's. Not measured on its own.
inline constexpr std::size_t kDirectRead = 4096;

// Up to this many header fields an answer's fields are sorted by insertion, which needs no
// buffer from the heap, as the general stable sort does; past it the stable sort keeps a
// handler's many fields from costing quadratic time. The insertion sort, with header values
// appended in runs, took 527 instructions off a day query and 520 off a creation
// (bench/RESULTS.md, "Instructions per request, change by change", be729ce); the bound of 16
// itself is not measured.
inline constexpr std::size_t kInsertionSortFields = 16;

// How a loop learns whether a kept-alive connection's next read pays to begin late
// (LateReadPolicy in channel.h): the bound of its count either way, and how often a read
// begins late while the count says it doesn't pay. Neither figure is measured on its own.
inline constexpr int kLateReadBound = 8;
inline constexpr unsigned kLateReadProbe = 32;

// What a chunked body's framing may add, and what an answer's fields keep

// The framing each chunk of a chunked body may carry beyond twice its data before the rest
// counts toward kMaxChunkFramingExcess: room for a short size line and its line ends.
inline constexpr std::uint64_t kChunkFramingAllowance = 16;

// The answer's list of fields keeps room for this many between answers; a list that a handler
// grew past it goes back when the request ends. Not measured.
inline constexpr std::size_t kKeptFields = 32;

}  // namespace httpd

#endif  // PLATFORM_HTTPD_LIMITS_H_
