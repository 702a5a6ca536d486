// The decoder of a chunked request body: raw bytes in, body bytes out. It does no I/O and holds
// no buffer of its own, so it can be fed any split of the input; the connection's body reader,
// the unit tests and the fuzzer drive it alike. Not safe for concurrent use.
//
// Accepted: chunk sizes in hex digits (leading zeros allowed) up to 2^63 - 1, then optional
// blanks or a ";" extension (ignored) up to the line end (CRLF or a bare LF); chunk data
// followed by CRLF; a last chunk of size 0 and then trailer field lines ("Name: value", dropped)
// up to a blank line. Refused (the body fails): any other byte, a larger size, a size line of
// 4096 bytes or more, more framing than data (over 16 KiB of overhead beyond 16 bytes plus
// twice the data per chunk), a trailer line that is no field line (no colon, a name that is no
// token, a control byte in the value), and trailers over the trailer limit.
// Private to the engine: what runs on it uses httpd.h only.
#ifndef PLATFORM_HTTPD_CHUNKED_H_
#define PLATFORM_HTTPD_CHUNKED_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace httpd {

class ChunkedDecoder {
 public:
  enum class Status { kMore, kDone, kError };

  // `trailerLimit`: the most bytes the trailer section may take; the engine's is
  // kMaxTrailerBytes. The other bounds above are kMaxChunkSizeLine, kChunkFramingAllowance,
  // kMaxChunkFramingExcess and kMaxChunkSize (limits.h).
  explicit ChunkedDecoder(std::size_t trailerLimit) : trailerLimit_(trailerLimit) {}

  // Decodes from `in` into `out` until `in` is used up, `out` is full, the body ends or a fault
  // is found. `consumed` gets the bytes of `in` used, `produced` the body bytes written to
  // `out` (which may be `in` itself: the output never overtakes the input). Returns kDone once the
  // body has ended (nothing after its last byte is consumed), kError for a malformed body, kMore
  // otherwise. kDone and kError stay.
  Status Decode(std::string_view in, std::span<char> out, std::size_t& consumed,
                std::size_t& produced);

  // Bytes of the current chunk's data still to come (0 outside chunk data). A reader may
  // read up to that many body bytes itself and report them with DataRead.
  std::uint64_t dataLeft() const { return state_ == State::kData ? dataLeft_ : 0; }
  // REQUIRES: n <= dataLeft().
  void DataRead(std::size_t n);

  Status status() const { return status_; }
  void Reset();

 private:
  enum class State {
    kSizeStart,
    kSize,
    kSizeBlanks,
    kExtension,
    kData,
    kDataCR,
    kDataLF,
    kTrailerLineStart,
    kTrailerCR,  // a CR that may end the trailer section
    kTrailerName,
    kTrailerValue,
    kTrailerValueCR,  // a CR that must end its field line
  };

  bool Step(char c);  // one framing byte; false on a fault
  inline bool StepSizeLine(char c);
  bool StepTrailer(char c);
  bool EndSizeLine();

  std::size_t trailerLimit_;
  Status status_ = Status::kMore;
  State state_ = State::kSizeStart;
  std::uint64_t size_ = 0;  // the chunk size being read
  bool haveDigits_ = false;
  std::size_t lineBytes_ = 0;  // bytes of the current size line
  std::uint64_t dataLeft_ = 0;
  std::uint64_t excess_ = 0;  // framing bytes beyond what the data allows
  std::size_t trailerBytes_ = 0;
};

}  // namespace httpd

#endif  // PLATFORM_HTTPD_CHUNKED_H_
