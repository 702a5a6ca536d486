#include "platform/httpd/chunked.h"

#include <algorithm>
#include <cstring>

#include "platform/httpd/limits.h"
#include "platform/httpd/token.h"
#include "platform/text/hex.h"

namespace httpd {
namespace {

// A byte that may stand in a field name.
bool IsNameByte(char c) { return IsTokenByte(static_cast<unsigned char>(c)); }

// A byte that may stand in a field value: anything but control bytes, tab aside.
bool IsValueByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b == '\t' || (b >= 0x20 && b != 0x7F);
}

}  // namespace

void ChunkedDecoder::Reset() {
  status_ = Status::kMore;
  state_ = State::kSizeStart;
  size_ = 0;
  haveDigits_ = false;
  lineBytes_ = 0;
  dataLeft_ = 0;
  excess_ = 0;
  trailerBytes_ = 0;
}

void ChunkedDecoder::DataRead(std::size_t n) {
  dataLeft_ -= n;
  if (dataLeft_ == 0) state_ = State::kDataCR;
}

ChunkedDecoder::Status ChunkedDecoder::Decode(std::string_view in, std::span<char> out,
                                              std::size_t& consumed, std::size_t& produced) {
  consumed = 0;
  produced = 0;
  while (status_ == Status::kMore && consumed < in.size()) {
    if (state_ == State::kData) {
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>({dataLeft_, in.size() - consumed, out.size() - produced}));
      if (n == 0) break;  // no room left in `out`
      // memmove: a caller may decode in place, `out` over `in`.
      std::memmove(out.data() + produced, in.data() + consumed, n);
      consumed += n;
      produced += n;
      DataRead(n);
      continue;
    }
    if (!Step(in[consumed++])) status_ = Status::kError;
  }
  return status_;
}

bool ChunkedDecoder::Step(char c) {
  switch (state_) {
    case State::kSizeStart:
    case State::kSize:
    case State::kSizeBlanks:
    case State::kExtension:
      if (++lineBytes_ >= kMaxChunkSizeLine) return false;
      return StepSizeLine(c);
    case State::kDataCR:
      state_ = State::kDataLF;
      return c == '\r';
    case State::kDataLF:
      state_ = State::kSizeStart;
      return c == '\n';
    case State::kTrailerLineStart:
    case State::kTrailerCR:
    case State::kTrailerName:
    case State::kTrailerValue:
    case State::kTrailerValueCR:
      if (++trailerBytes_ > trailerLimit_) return false;
      return StepTrailer(c);
    case State::kData:
      break;
  }
  return false;
}

// A size line: hex digits, then blanks or a ";" extension up to its line feed. The line's bytes
// are counted by Step. Inline, so that it stays in Step's body: as a call it cost the decoder 8%
// more instructions on a body of 26-byte chunks.
inline bool ChunkedDecoder::StepSizeLine(char c) {
  if (c == '\n') return EndSizeLine();
  if (state_ == State::kExtension) return true;
  if (const int v = text::HexValue(c); v >= 0 && state_ != State::kSizeBlanks) {
    // Checked before the shift, so that no size wraps; leading zeros cost nothing.
    if (size_ > (kMaxChunkSize - static_cast<std::uint64_t>(v)) >> 4) return false;
    haveDigits_ = true;
    size_ = (size_ << 4) | static_cast<std::uint64_t>(v);
    state_ = State::kSize;
    return true;
  }
  if (state_ == State::kSizeStart) return false;
  if (c == ';' && state_ == State::kSize) {
    state_ = State::kExtension;
    return true;
  }
  if (c == ' ' || c == '\t' || c == '\r') {
    state_ = State::kSizeBlanks;
    return true;
  }
  return false;
}

// Trailer lines are field lines ("Name: value", a token before the colon) up to a blank line.
// They are dropped, but one that is not a field line is malformed framing.
bool ChunkedDecoder::StepTrailer(char c) {
  switch (state_) {
    case State::kTrailerLineStart:
      if (c == '\n') {
        status_ = Status::kDone;
        return true;
      }
      state_ = c == '\r' ? State::kTrailerCR : State::kTrailerName;
      return c == '\r' || IsNameByte(c);
    case State::kTrailerCR:
      if (c != '\n') return false;
      status_ = Status::kDone;
      return true;
    case State::kTrailerName:
      if (c == ':') {
        state_ = State::kTrailerValue;
        return true;
      }
      return IsNameByte(c);
    case State::kTrailerValue:
    case State::kTrailerValueCR:
      if (c == '\n') {
        state_ = State::kTrailerLineStart;
        return true;
      }
      if (state_ == State::kTrailerValueCR) return false;  // a CR only ends a line
      if (c == '\r') {
        state_ = State::kTrailerValueCR;
        return true;
      }
      return IsValueByte(c);
    default:
      return false;
  }
}

bool ChunkedDecoder::EndSizeLine() {
  if (!haveDigits_) return false;
  // Framing may not outgrow the data it carries: a sender could otherwise make us read any
  // amount of extensions for one byte of body.
  excess_ += lineBytes_ + 2;
  const std::uint64_t allowed =
      kChunkFramingAllowance + 2 * std::min<std::uint64_t>(size_, kMaxChunkFramingExcess);
  excess_ = excess_ > allowed ? excess_ - allowed : 0;
  if (excess_ > kMaxChunkFramingExcess) return false;
  dataLeft_ = size_;
  state_ = size_ == 0 ? State::kTrailerLineStart : State::kData;
  size_ = 0;
  haveDigits_ = false;
  lineBytes_ = 0;
  return true;
}

}  // namespace httpd
