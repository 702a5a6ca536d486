// The engine's ResponseWriter and the serialisation of an answer. ResponseBuffer collects what the
// handler sets and writes; Settle decides once, when the handler has returned, how the answer
// goes out; Finish turns it into the bytes to send: the status line, the handler's headers
// sorted by name, the engine's own (Date, Content-Length, Connection, Transfer-Encoding) and
// the body, framed by its length, as chunks, or by the connection's end. No I/O here: the
// connection sends what Finish returns in one write. A long body is sent from where the handler
// built it, never copied: the chunk framing around it goes in the head and a tail of its own.
//
// When the connection lends it a grant of its memory budget (UseGrants), the answer's memory is
// counted there: Reserve waits for it before a long body is built, and Finish settles the grant
// to what the answer holds while it goes out.
//
// One ResponseBuffer serves one connection's requests one after another (Reset between them); it is
// not safe for concurrent use. The views Finish returns stay valid until the next Reset.
// Private to the engine: what runs on it uses httpd.h only.
#ifndef PLATFORM_HTTPD_RESPONSE_H_
#define PLATFORM_HTTPD_RESPONSE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/httpd/budget.h"
#include "platform/httpd/httpd.h"
#include "platform/httpd/limits.h"

namespace httpd {

// The standard reason phrase of `code`, or "" for a code that has none.
std::string_view StatusText(int code);

// The current time as an HTTP date. The text is made at most once per second per thread; the
// view is valid on the calling thread until the next call.
std::string_view CurrentHttpDate();

// What the answer depends on besides the handler's doing, as known when the handler returns.
struct AnswerContext {
  bool http11 = true;        // the request was HTTP/1.1 or later (else 1.0)
  bool isHead = false;       // the request's method was HEAD
  bool keepAlive10 = false;  // an HTTP/1.0 request asked for keep-alive
  bool mustClose = false;    // the connection closes after this answer whatever it is
};

// The bytes of one answer: `head`, `body` and `tail`, to go out in one write.
struct Wire {
  std::string_view head;
  std::string_view body;
  std::string_view tail;  // the end of a chunked body sent from where it was built; else empty
  bool close = false;     // the connection closes after the answer
};

class ResponseBuffer final : public ResponseWriter {
 public:
  Header& header() override;
  void WriteHeader(int statusCode) override;
  void Write(std::string_view data) override;
  void WriteOwned(std::string data) override;
  asio::awaitable<void> Reserve(std::size_t bytes) override;
  bool TryReserve(std::size_t bytes) override;
  std::string BodyBuffer(std::size_t bytes) override;

  // Counts the answer's memory in `answer`, a grant of the connection's; `head` and `request`
  // are the connection's other grants, which it keeps while Reserve waits. Without a call,
  // nothing is counted and Reserve returns at once. REQUIRES: the grants outlive this buffer.
  void UseGrants(Grant& answer, const Grant& head, const Grant& request);

  // Starts the next answer. `isHead`: the request's method is HEAD (writes are counted, not
  // kept).
  void Reset(bool isHead);

  // False when the handler gave a status outside 100..999: the answer can't be sent.
  bool valid() const { return valid_; }

  // Settles the answer once the handler has returned: the status (200 when the handler gave
  // none), the protocol version, the framing of the body and whether the connection stays open
  // after it. Everything after reads what this decided. REQUIRES: valid(), once per answer.
  void Settle(const AnswerContext& ctx);

  // Whether the connection closes after the answer, as settled: the engine drains the rest of
  // the request's body only when it stays open. REQUIRES: Settle.
  bool closes() const { return plan_.close; }

  // What the drain made of the body, where it changes the plan. CloseAfter: what follows on the
  // wire can't be read as the next request, so the connection closes after the answer, which
  // says so as a closing answer would. CloseUnread: the body was too long to drain, and the
  // answer says "Connection: close" in place of the handler's, whatever the protocol.
  // REQUIRES: Settle.
  void CloseAfter();
  void CloseUnread();

  // Serialises the answer as settled, with `date` as its Date. REQUIRES: Settle.
  Wire Finish(std::string_view date);

  // Gives back memory that a large answer left behind, and the answer's grant; call once the
  // answer has gone (or can't go).
  void Trim();

 private:
  // How the answer goes out, made once by Settle.
  struct Plan {
    bool http11 = true;  // the status line's version, and whether a body may go as chunks
    bool close = false;
    bool chunked = false;
    bool sendsBody = false;
    bool bodyAllowed = false;     // the status may carry a body
    bool writesLength = false;    // the engine writes a Content-Length of the body written
    bool lengthBroken = false;    // the body is shorter or longer than the declared length
    bool dropConnection = false;  // leave the handler's Connection header out
    std::string_view connection;  // the engine's Connection value, "" for none
  };
  // The connection closes after the answer: `handlerSaid` when the handler's own Connection
  // field says so, which then goes out as it is; else the engine's replaces it (HTTP/1.1 only:
  // an HTTP/1.0 answer without keep-alive closes anyway).
  void PlanClose(bool handlerSaid);
  void AppendHead(std::string_view date);
  // Whether the handler's field `name` goes out in the head: not when it would break the head
  // or contradict the framing and the connection the plan gives.
  bool SendsField(std::string_view name) const;
  // Whether the body goes out as one chunk, which is then sent from body_ itself.
  bool OneChunk() const { return flushes_.size() + (buffered_ > 0 ? 1 : 0) == 1; }
  void AppendChunkedBody();
  // Counts a write of `n` bytes; true when they are to be kept in the body.
  bool Admit(std::size_t n);
  // Notes the chunk boundaries that a write of `n` kept bytes makes.
  void NoteFlushes(std::size_t n);
  // Sets the answer's grant to what `wire` holds, when it is long or a reservation was made.
  void SettleGrant(const Wire& wire);
  // What a reservation of a body of `bytes` takes of the budget.
  static std::size_t ReservedFor(std::size_t bytes);

  // The handler's fields; frozen once the status is out (header() still reads them).
  Header header_;
  bool wroteHeader_ = false;
  bool valid_ = true;
  bool isHead_ = false;
  int status_ = 200;
  std::int64_t declared_ = -1;  // the handler's own Content-Length, -1 for none
  std::int64_t written_ = 0;    // body bytes the handler wrote (counted for HEAD too)
  bool overrun_ = false;        // a write went past the declared length and was dropped
  Plan plan_;
  std::string body_;
  // Chunk sizes the body goes out in when it outgrows kMaxBufferedBody: the handler's writes
  // gathered as a 2048-byte buffer would gather them, with `buffered_` bytes still pending.
  // The whole answer still goes out in one write once the handler returns, so the boundaries
  // pace nothing. They are kept because they are bytes on the wire, which a client that hands
  // on each chunk as it arrives sees: the same writes give the same chunks, whatever the
  // engine does to send them. The service writes each body whole, so its long answers are one
  // chunk, sent from body_ itself (OneChunk).
  std::vector<std::size_t> flushes_;
  std::size_t buffered_ = 0;
  std::string out_;
  std::vector<const std::pair<std::string, std::string>*> sorted_;
  Grant* grant_ = nullptr;            // the answer's memory, when the budget counts it
  const Grant* otherGrants_[2] = {};  // what else the connection holds meanwhile
};

}  // namespace httpd

#endif  // PLATFORM_HTTPD_RESPONSE_H_
