// The request-head parser: bytes in, a parsed head or the exact raw error answer out. It does
// no I/O, so the connection loop, the unit tests and the fuzzer drive it alike.
//
// A HeadParser reads one head at a time and is reused for the next one after Reset(). The
// parsed Head only views the caller's bytes: its views are valid as long as those bytes stay
// where the last Parse call saw them. One parser belongs to one connection; it is not safe for
// concurrent use.
// Private to the engine: what runs on it uses httpd.h only.
#ifndef PLATFORM_HTTPD_PARSER_H_
#define PLATFORM_HTTPD_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/httpd/fields.h"
#include "platform/httpd/httpd.h"
#include "platform/httpd/limits.h"

namespace httpd {

// Why a head was refused; each reason has its raw answer (RawAnswer).
enum class HeadError : std::uint8_t {
  kNone,
  kTooLarge,                     // 431
  kBadRequest,                   // 400, any syntax fault
  kMissingHost,                  // 400: an HTTP/1.1 request without Host
  kMalformedHost,                // 400: a Host with bytes no host may hold
  kInvalidHeaderName,            // 400: a field name that is not a token
  kInvalidHeaderValue,           // 400: a field value with control bytes
  kVersionNotSupported,          // 505: a major version other than 1
  kUnsupportedTransferEncoding,  // 501: a transfer coding other than one "chunked"
};

// The whole raw answer for `e` (status line, headers and text), to be written as it is before
// the connection closes. REQUIRES: e != HeadError::kNone.
std::string_view RawAnswer(HeadError e);

// What the client's "Expect" header asks for.
enum class Expectation : std::uint8_t { kNone, kContinue, kOther };

// A parsed request head: what a Request shows of it (httpd.h), handed over whole, and what the
// engine reads of it itself. Host, Transfer-Encoding and (for a chunked body) Content-Length
// are taken out of `header`; their meaning is in the other members. Nothing in it grows with
// the number of fields.
struct Head : RequestHead {
  // The connection closes after the answer: the client asked so ("Connection: close", or an
  // HTTP/1.0 request without keep-alive), or the head had a chunked body and a length too.
  bool closeRequested = false;
  bool keepAlive10 = false;  // an HTTP/1.0 request that asked for keep-alive
  // HTTP/1.1 or later: the one place the engine reads what the version means (the answer's
  // version and framing, "100 Continue"), set as the request line is read.
  bool http11 = true;
  Expectation expect = Expectation::kNone;
  std::size_t size = 0;  // bytes the head took, blank lines before it included
};

class HeadParser {
 public:
  enum class Status : std::uint8_t { kNeedMore, kDone, kError };

  // Goes on parsing. `data` holds every byte received since the head began: the bytes of the
  // previous call (possibly moved in memory) and any new ones after them. Returns kDone with
  // head() filled, kError with error() set, or kNeedMore when the head is not complete yet.
  // Once kDone or kError, later calls return the same. Bytes after the head are not looked at.
  Status Parse(std::string_view data);

  // True when `data` (as for Parse) holds more than blank lines: a connection that ends then
  // ends in the middle of a request.
  bool Started(std::string_view data) const;

  HeadError error() const { return error_; }
  const Head& head() const { return head_; }

  // Makes the parser ready for the next head.
  void Reset();

 private:
  struct Span {
    std::uint32_t off = 0;
    std::uint32_t len = 0;
  };
  // What the fields the parser reads say, gathered line by line as the head comes in: where
  // their values stand, and the first field whose name or value is invalid (of all fields but
  // Transfer-Encoding, and of those but Content-Length as well: which counts depends on
  // whether the body is chunked, known at the end).
  struct KnownFields {
    Span host, encoding, length, expect;
    std::uint8_t hosts = 0, encodings = 0, lengths = 0;  // counted up to 2
    bool lengthsDiffer = false, haveExpect = false, anyClose = false, anyKeepAlive = false;
    HeadError firstBadField = HeadError::kNone;
    HeadError firstBadFieldButLength = HeadError::kNone;
  };

  bool ParseRequestLine(std::string_view data, std::size_t off, std::size_t len);
  bool ParseTarget(std::string_view data);
  // Checks one field line (without its line end) and notes what it means; false when its
  // syntax is wrong (no colon, blanks in or before the name).
  bool AddField(std::string_view data, std::size_t off, std::size_t len);
  // Notes a field whose name is no token or whose value holds control bytes, if it is the
  // first such field of the head, or the first but the Content-Length fields.
  inline void NoteBadField(FieldKind kind, std::string_view name, std::string_view value);
  // Ends a head whose field lines are `block`, within `data`.
  Status Finish(std::string_view data, std::string_view block);
  HeadError Validate(std::string_view data, std::int64_t& length) const;
  void Fill(std::string_view data, std::string_view block);
  Status Fail(HeadError e);

  // One parser is part of every connection, idle ones included: its members are packed.
  Status status_ = Status::kNeedMore;
  HeadError error_ = HeadError::kNone;
  bool haveRequestLine_ = false;
  std::uint8_t major_ = 0;
  std::uint8_t minor_ = 0;
  // Offsets into the head, which kMaxHeadBytes keeps far below 4 GiB.
  std::uint32_t lineStart_ = 0;    // where the line being read begins
  std::uint32_t scanned_ = 0;      // bytes searched for a line feed
  std::uint32_t fieldsStart_ = 0;  // where the first field line begins
  Span method_, target_, rawPath_, rawQuery_, targetHost_;
  KnownFields known_;
  Head head_;
};

}  // namespace httpd

#endif  // PLATFORM_HTTPD_PARSER_H_
