// BodyStream: the engine's BodyReader, the body of the request being served, read lazily from
// a connection's Channel: first what its buffer holds past the head, then from the channel
// itself. A body with a length ends at its length, a chunked one where its decoder says
// (ChunkedDecoder), so the bytes after it stay unread for the next request. Larger reads go
// straight into the reader's buffer, never past the body's end.
//
// One BodyStream serves one connection's requests one after another (Start between them). It
// borrows the connection's channel and grants for its whole life; the channel's buffer must
// hold the request's head, kept (ConnBuffer::KeepHead), with room after it for the framing of
// the body (kConnBodyRoom). Not safe for concurrent use. Private to the engine: what runs on it
// uses httpd.h only.
#ifndef PLATFORM_HTTPD_BODY_STREAM_H_
#define PLATFORM_HTTPD_BODY_STREAM_H_

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/httpd/budget.h"
#include "platform/httpd/channel.h"
#include "platform/httpd/chunked.h"
#include "platform/httpd/httpd.h"
#include "platform/httpd/limits.h"
#include "platform/httpd/parser.h"

namespace httpd {

enum class DrainResult {
  kDrained,  // the body has been read to its end
  kTooBig,   // kMaxDrain bytes or more of it were left: not worth reading
  kFailed,   // the body broke, or the input ended inside it
};

class BodyStream final : public BodyReader {
 public:
  // `requestGrant`: what the connection holds of the memory budget for the request being
  // served, which Hold grows; `headGrant`: what it holds for its head meanwhile.
  BodyStream(Channel& channel, Grant& requestGrant, const Grant& headGrant)
      : channel_(channel), requestGrant_(requestGrant), headGrant_(headGrant) {}
  BodyStream(const BodyStream&) = delete;
  BodyStream& operator=(const BodyStream&) = delete;

  // Starts the body of `head`. `expectContinue`: the client waits for "100 Continue" before it
  // sends the body, which the first Read then writes (only for a body that isn't empty).
  void Start(const Head& head, bool expectContinue);

  // Reads up to buf.size() body bytes (see BodyReader). A failed write of "100 Continue", a
  // malformed chunk or an end of the input inside the body fail it: 0 then, and failed().
  asio::awaitable<std::size_t> Read(std::span<char> buf) override;
  bool failed() const override { return failed_; }
  // Grows the request's grant to cover `bytes`, in doubling steps of at least 1 MiB, waiting
  // while the budget can't.
  asio::awaitable<void> Hold(std::size_t bytes) override;

  // The body has been read to its end (at once for an empty one).
  bool done() const { return done_; }
  // "100 Continue" is owed and not sent: the client hasn't sent the body.
  bool continuePending() const { return continuePending_; }

  // Reads and drops the rest of the body; a length of kMaxDrain or more is left unread, and a
  // chunked body is dropped until kMaxDrain of its bytes are gone. Drops the head from the
  // buffer first. REQUIRES: !continuePending().
  asio::awaitable<DrainResult> Drain();

 private:
  // Takes bytes of a body with a length from the buffer, which holds some.
  std::size_t CopyBuffered(std::span<char> buf);
  // Reads bytes of a body with a length when the buffer holds none.
  asio::awaitable<std::size_t> ReadLength(std::span<char> buf);
  asio::awaitable<std::size_t> ReadChunked(std::span<char> buf);
  // Decodes what the buffer holds of a chunked body into `out`; returns the bytes written.
  std::size_t DecodeBuffered(std::span<char> out);

  Channel& channel_;
  ConnBuffer& buf_ = channel_.buffer();
  Grant& requestGrant_;
  const Grant& headGrant_;
  bool chunked_ = false;
  bool done_ = true;
  bool failed_ = false;
  bool continuePending_ = false;
  std::uint64_t remaining_ = 0;  // of a body with a length, buffered bytes included
  ChunkedDecoder decoder_{kMaxTrailerBytes};
};

}  // namespace httpd

#endif  // PLATFORM_HTTPD_BODY_STREAM_H_
