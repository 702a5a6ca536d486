#include "platform/httpd/body_stream.h"

#include <algorithm>
#include <string_view>

namespace httpd {

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// `n` or `limit`, whichever is less: how much of what is left of a body fits in a size.
std::size_t AtMost(std::uint64_t n, std::size_t limit) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(n, limit));
}

}  // namespace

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
    const auto [ec, n] = co_await channel_.WriteAll({kContinue});
    if (ec) {
      failed_ = true;
      co_return 0;
    }
  }
  std::size_t n = 0;
  if (chunked_) {
    n = co_await ReadChunked(buf);
  } else if (!buf_.unread().empty()) {
    // The usual case, without a frame for ReadLength: 337 instructions per creation
    // (bench/RESULTS.md, "Instructions per request, change by change", 158f239).
    n = CopyBuffered(buf);
  } else {
    n = co_await ReadLength(buf);
  }
  co_return n;
}

asio::awaitable<void> BodyStream::Hold(std::size_t bytes) {
  if (bytes <= requestGrant_.bytes()) co_return;
  // Grown in doubling steps, so that a reader that keeps growing waits a few times only.
  const std::size_t step = std::max({bytes, 2 * requestGrant_.bytes(), kMinRequestGrant});
  co_await requestGrant_.GrowTo(step, headGrant_.bytes());
}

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
    // Never past the body's end, so the next request stays unread.
    const auto [ec, got] = co_await channel_.ReadSome(buf.first(want));
    n = ec ? 0 : got;
    remaining_ -= n;
    done_ = remaining_ == 0;
  } else {
    buf_.RewindToHead();
    channel_.Filled(co_await channel_.ReadMore());
    n = CopyBuffered(buf);
  }
  if (n == 0) failed_ = true;
  co_return n;
}

std::size_t BodyStream::DecodeBuffered(std::span<char> out) {
  std::size_t consumed = 0, produced = 0;
  const ChunkedDecoder::Status st = decoder_.Decode(buf_.unread(), out, consumed, produced);
  buf_.Skip(consumed);
  done_ = st == ChunkedDecoder::Status::kDone;
  failed_ = st == ChunkedDecoder::Status::kError;
  return produced;
}

asio::awaitable<std::size_t> BodyStream::ReadChunked(std::span<char> buf) {
  while (true) {
    if (!buf_.unread().empty()) {
      const std::size_t produced = DecodeBuffered(buf);
      if (produced > 0 || done_ || failed_) co_return produced;
    }
    if (decoder_.dataLeft() >= kDirectRead && buf.size() >= kDirectRead) {
      const auto [ec, n] =
          co_await channel_.ReadSome(buf.first(AtMost(decoder_.dataLeft(), buf.size())));
      if (ec || n == 0) break;
      decoder_.DataRead(n);
      co_return n;
    }
    buf_.RewindToHead();
    if (!channel_.Filled(co_await channel_.ReadMore())) break;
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
      if (!channel_.Filled(co_await channel_.ReadMore())) {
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
    dropped += DecodeBuffered(
        buf_.unreadInPlace().first(AtMost(kMaxDrain - dropped, buf_.unread().size())));
    if (dropped == kMaxDrain) co_return DrainResult::kTooBig;
  }
  co_return failed_ ? DrainResult::kFailed : DrainResult::kDrained;
}

}  // namespace httpd
