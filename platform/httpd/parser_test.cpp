/*
 * Feeds raw request bytes to HeadParser and compares the status, the error or a one-line text of
 * the parsed head with a table's answer. Feed drives one parser through growing prefixes, Result
 * turns its state into an Outcome, and ExpectSame compares two outcomes, so a request fed whole,
 * cut once or byte by byte must come out alike. Separate tests cover length bounds, control bytes,
 * raw error answers, the size limit, bytes after the head, and Started. Parsers are local to a
 * helper, a test or a loop round, so no parse state passes from one row to the next.
 */
#include "platform/httpd/parser.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/httpd/httpd.h"

namespace httpd {
namespace {

using namespace std::string_literals;

// One line per parsed head, so that a table row can say all of it.
std::string Summary(const Head& h) {
  // The text is copied out of the head's views, so it stays valid after the parsed buffer has
  // gone. An empty part still prints its label: a request without a query reads "query= ", which
  // can't be told from an empty query.
  std::string s;
  s += std::string(h.method) + " " + std::string(h.target) + " path=" + std::string(h.rawPath) +
       " query=" + std::string(h.rawQuery) + " host=" + std::string(h.host) + " " +
       std::to_string(h.protoMajor) + "." + std::to_string(h.protoMinor) +
       " len=" + std::to_string(h.contentLength);
  // Flags are printed only when set, so a table row without the word also checks that the flag is
  // off.
  if (h.closeRequested) s += " close";
  if (h.keepAlive10) s += " keep-alive";
  if (h.expect == Expectation::kContinue) s += " expect=continue";
  if (h.expect == Expectation::kOther) s += " expect=other";
  // Fields come in the order the head holds them. Host and Transfer-Encoding do not show up in the
  // expected texts, and two equal Content-Length fields show up once: the rows pin what the parser
  // leaves in the list, not what was sent.
  for (const auto& [n, v] : h.header) s += " [" + std::string(n) + "=" + std::string(v) + "]";
  return s;
}

// What one feeding ended with. It owns its text and holds no views, so outcomes of different
// buffers can be kept and compared.
struct Outcome {
  HeadParser::Status status;
  HeadError error;
  std::string summary;  // for kDone
  // Bytes from the start of the data to the end of the head, blank lines before the request line
  // included; 0 unless the status is kDone.
  std::size_t size;
};

// The head is read only for kDone, and its views must still point at live bytes: call this while
// the string last given to Parse exists. For other statuses the text stays empty and the size 0.
Outcome Result(const HeadParser& p, HeadParser::Status st) {
  Outcome o{st, p.error(), "", 0};
  if (st == HeadParser::Status::kDone) {
    o.summary = Summary(p.head());
    o.size = p.head().size;
  }
  return o;
}

// Feeds `data` in growing prefixes ending at each of `cuts` and then whole; every prefix is a
// fresh copy, so the parser must not keep pointers between calls.
Outcome Feed(const std::string& data, const std::vector<std::size_t>& cuts) {
  // One parser takes all the prefixes, so whatever progress it keeps between calls is put to the
  // test.
  HeadParser p;
  for (std::size_t cut : cuts) {
    // This copy dies at the end of the round, so a view kept from it would dangle in the next
    // call. A cut of 0 gives an empty string, and a cut past the end gives the whole data.
    const std::string prefix = data.substr(0, cut);
    const HeadParser::Status st = p.Parse(prefix);
    // A cut inside the body, or at the very end, already holds the full head. In "bare line
    // feeds", for example, any cut from just before "abc" onwards is decided here.
    if (st != HeadParser::Status::kNeedMore) {
      // Decided early: what is left must not change the answer.
      const std::string whole = data;
      EXPECT_EQ(p.Parse(whole), st);
      // Parsing the prefix once more makes the head view it again, and checks that a finished
      // parser can go back to the shorter data. The call is an argument, so it has run before
      // Result reads the head.
      if (st == HeadParser::Status::kDone) return Result(p, p.Parse(prefix));
      return Result(p, st);
    }
  }
  // The copy is named so that it outlives the call below: Result reads views into it.
  const std::string whole = data;
  return Result(p, p.Parse(whole));
}

// Uses EXPECT, not ASSERT, so that one failure reports each part that differs; the callers'
// SCOPED_TRACE lines say which case and cut it was.
void ExpectSame(const Outcome& a, const Outcome& b) {
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.error, b.error);
  EXPECT_EQ(a.summary, b.summary);
  EXPECT_EQ(a.size, b.size);
}

// One request with its expected answer. For a refused request only the error is compared and the
// summary stays empty.
struct Case {
  const char* name;
  // A std::string, not a char pointer, because some requests contain a NUL. Those rows need the s
  // suffix: a plain literal would be cut at the NUL, and the row would test an unfinished head.
  std::string request;
  HeadError error;      // kNone: parsed
  std::string summary;  // when parsed
};

// Accepted requests come first, then refused ones. Some rows break two rules to pin which error
// wins: HTTP/2.0 without a Host is kVersionNotSupported, HTTP/2.0 with gzip is
// kUnsupportedTransferEncoding, and HTTP/2.0 with a line lacking its colon is kBadRequest. In the
// summaries, len=-1 marks a chunked body and len=0 a request without a body.
const Case kCases[] = {
    {"simple GET", "GET /a?b=1 HTTP/1.1\r\nHost: x\r\nAccept: */*\r\n\r\n", HeadError::kNone,
     "GET /a?b=1 path=/a query=b=1 host=x 1.1 len=0 [Accept=*/*]"},
    {"bare line feeds", "POST /p HTTP/1.1\nHost: x\nContent-Length: 3\n\nabc", HeadError::kNone,
     "POST /p path=/p query= host=x 1.1 len=3 [Content-Length=3]"},
    {"blank lines before the request line", "\r\n\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n",
     HeadError::kNone, "GET / path=/ query= host=x 1.1 len=0"},
    {"values trimmed, tab kept inside", "GET / HTTP/1.1\r\nHost: x\r\nX-A: \t a\tb \t\r\n\r\n",
     HeadError::kNone, "GET / path=/ query= host=x 1.1 len=0 [X-A=a\tb]"},
    {"empty value", "GET / HTTP/1.1\r\nHost:\r\nX-A:\r\n\r\n", HeadError::kNone,
     "GET / path=/ query= host= 1.1 len=0 [X-A=]"},
    {"HTTP/1.0 needs no host", "GET / HTTP/1.0\r\n\r\n", HeadError::kNone,
     "GET / path=/ query= host= 1.0 len=0 close"},
    {"HTTP/1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", HeadError::kNone,
     "GET / path=/ query= host= 1.0 len=0 keep-alive [Connection=Keep-Alive]"},
    {"HTTP/1.1 close", "GET / HTTP/1.1\r\nHost: x\r\nConnection: foo, close\r\n\r\n",
     HeadError::kNone, "GET / path=/ query= host=x 1.1 len=0 close [Connection=foo, close]"},
    // A Connection field is a comma-separated list of tokens: "foo close" is one element, and
    // no token, so it asks for nothing.
    {"close only as a list element", "GET / HTTP/1.1\r\nHost: x\r\nConnection: foo close\r\n\r\n",
     HeadError::kNone, "GET / path=/ query= host=x 1.1 len=0 [Connection=foo close]"},
    {"keep-alive only as a list element", "GET / HTTP/1.0\r\nConnection: a keep-alive\r\n\r\n",
     HeadError::kNone, "GET / path=/ query= host= 1.0 len=0 close [Connection=a keep-alive]"},
    {"HTTP/1.2 reads as 1.1", "GET / HTTP/1.2\r\nHost: x\r\n\r\n", HeadError::kNone,
     "GET / path=/ query= host=x 1.2 len=0"},
    {"chunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n",
     HeadError::kNone, "POST / path=/ query= host=x 1.1 len=-1"},
    {"chunked with a length closes",
     "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
     HeadError::kNone, "POST / path=/ query= host=x 1.1 len=-1 close"},
    {"HTTP/1.0 keep-alive with a transfer coding closes",
     "POST / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n",
     HeadError::kNone, "POST / path=/ query= host= 1.0 len=0 close [Connection=keep-alive]"},
    {"HTTP/1.0 ignores transfer coding",
     "POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\n", HeadError::kNone,
     "POST / path=/ query= host= 1.0 len=2 close [Content-Length=2]"},
    {"repeated equal lengths",
     "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 7\r\nContent-Length: 7\r\n\r\n",
     HeadError::kNone, "POST / path=/ query= host=x 1.1 len=7 [Content-Length=7]"},
    {"length with leading zeros", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 007\r\n\r\n",
     HeadError::kNone, "POST / path=/ query= host=x 1.1 len=7 [Content-Length=007]"},
    {"expect continue", "POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-Continue\r\n\r\n",
     HeadError::kNone,
     "POST / path=/ query= host=x 1.1 len=0 expect=continue [Expect=100-Continue]"},
    {"other expectation", "POST / HTTP/1.1\r\nHost: x\r\nExpect: teapot\r\n\r\n", HeadError::kNone,
     "POST / path=/ query= host=x 1.1 len=0 expect=other [Expect=teapot]"},
    {"escapes in the path", "GET /a%5Fb/%2F HTTP/1.1\r\nHost: x\r\n\r\n", HeadError::kNone,
     "GET /a%5Fb/%2F path=/a%5Fb/%2F query= host=x 1.1 len=0"},
    {"query not decoded", "GET /?%zz#f HTTP/1.1\r\nHost: x\r\n\r\n", HeadError::kNone,
     "GET /?%zz#f path=/ query=%zz#f host=x 1.1 len=0"},
    {"asterisk", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", HeadError::kNone,
     "OPTIONS * path=* query= host=x 1.1 len=0"},
    {"absolute form", "GET http://u@h.example:80/p/q?r HTTP/1.1\r\nHost: other\r\n\r\n",
     HeadError::kNone,
     "GET http://u@h.example:80/p/q?r path=/p/q query=r host=h.example:80 1.1 len=0"},
    {"absolute form without a path", "GET HTTP://h HTTP/1.1\r\nHost: x\r\n\r\n", HeadError::kNone,
     "GET HTTP://h path= query= host=h 1.1 len=0"},
    {"IP literal", "GET http://[::1]:8080/ HTTP/1.1\r\nHost: x\r\n\r\n", HeadError::kNone,
     "GET http://[::1]:8080/ path=/ query= host=[::1]:8080 1.1 len=0"},
    {"authority form", "CONNECT h.example:443 HTTP/1.1\r\n\r\n", HeadError::kNone,
     "CONNECT h.example:443 path= query= host=h.example:443 1.1 len=0"},
    {"origin form for CONNECT", "CONNECT /x HTTP/1.1\r\n\r\n", HeadError::kNone,
     "CONNECT /x path=/x query= host= 1.1 len=0"},
    {"bytes above 0x7F in the target", "GET /\xC3\xA9 HTTP/1.1\r\nHost: x\r\n\r\n",
     HeadError::kNone, "GET /\xC3\xA9 path=/\xC3\xA9 query= host=x 1.1 len=0"},

    {"no Host", "GET / HTTP/1.1\r\n\r\n", HeadError::kMissingHost, ""},
    {"no Host, HTTP/1.3", "GET / HTTP/1.3\r\nX: y\r\n\r\n", HeadError::kMissingHost, ""},
    {"blank in Host", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", HeadError::kMalformedHost, ""},
    {"slash in Host", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", HeadError::kMalformedHost, ""},
    {"name not a token", "GET / HTTP/1.1\r\nHost: x\r\nFo@o: y\r\n\r\n",
     HeadError::kInvalidHeaderName, ""},
    {"empty name", "GET / HTTP/1.1\r\nHost: x\r\n: y\r\n\r\n", HeadError::kInvalidHeaderName, ""},
    {"NUL in a value", "GET / HTTP/1.1\r\nHost: x\r\nX: a\0b\r\n\r\n"s,
     HeadError::kInvalidHeaderValue, ""},
    {"DEL in a value", "GET / HTTP/1.1\r\nHost: x\r\nX: a\x7f\r\n\r\n",
     HeadError::kInvalidHeaderValue, ""},
    {"lone CR in a value", "GET / HTTP/1.1\r\nHost: x\r\nX: a\rb\r\n\r\n",
     HeadError::kInvalidHeaderValue, ""},
    {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", HeadError::kVersionNotSupported, ""},
    {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", HeadError::kVersionNotSupported, ""},
    {"version before Host", "GET / HTTP/2.0\r\n\r\n", HeadError::kVersionNotSupported, ""},
    {"gzip", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",
     HeadError::kUnsupportedTransferEncoding, ""},
    {"gzip, chunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
     HeadError::kUnsupportedTransferEncoding, ""},
    {"two codings",
     "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
     "chunked\r\n\r\n",
     HeadError::kUnsupportedTransferEncoding, ""},
    {"coding before version", "POST / HTTP/2.0\r\nTransfer-Encoding: gzip\r\n\r\n",
     HeadError::kUnsupportedTransferEncoding, ""},

    {"no version", "GET /\r\nHost: x\r\n\r\n", HeadError::kBadRequest, ""},
    {"one word", "GET\r\n\r\n", HeadError::kBadRequest, ""},
    {"empty target", "GET  HTTP/1.1\r\nHost: x\r\n\r\n", HeadError::kBadRequest, ""},
    {"method not a token", "G(T / HTTP/1.1\r\nHost: x\r\n\r\n", HeadError::kBadRequest, ""},
    {"empty method", " / HTTP/1.1\r\nHost: x\r\n\r\n", HeadError::kBadRequest, ""},
    {"two-digit minor", "GET / HTTP/1.10\r\nHost: x\r\n\r\n", HeadError::kBadRequest, ""},
    {"lower-case protocol", "GET / http/1.1\r\nHost: x\r\n\r\n", HeadError::kBadRequest, ""},
    {"blank after the version", "GET / HTTP/1.1 \r\nHost: x\r\n\r\n", HeadError::kBadRequest, ""},
    {"lone CR ends no line", "GET / HTTP/1.1\rHost: x\r\n\r\n", HeadError::kBadRequest, ""},
    {"garbage", "\x01\x02\x03\r\n\r\n", HeadError::kBadRequest, ""},
    {"no colon", "GET / HTTP/1.1\r\nHost: x\r\nnonsense\r\n\r\n", HeadError::kBadRequest, ""},
    {"obs-fold", "GET / HTTP/1.1\r\nHost: x\r\nX: a\r\n  b\r\n\r\n", HeadError::kBadRequest, ""},
    {"blank first field line", "GET / HTTP/1.1\r\n Host: x\r\n\r\n", HeadError::kBadRequest, ""},
    {"blank before the colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", HeadError::kBadRequest, ""},
    {"blank inside a name", "GET / HTTP/1.1\r\nHost: x\r\nA B: c\r\n\r\n", HeadError::kBadRequest,
     ""},
    {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n", HeadError::kBadRequest, ""},
    {"lengths differ",
     "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
     HeadError::kBadRequest, ""},
    {"lengths differ, chunked",
     "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\nTransfer-Encoding: "
     "chunked\r\n\r\n",
     HeadError::kBadRequest, ""},
    {"signed length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: +5\r\n\r\n",
     HeadError::kBadRequest, ""},
    {"negative length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n",
     HeadError::kBadRequest, ""},
    {"empty length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length:\r\n\r\n",
     HeadError::kBadRequest, ""},
    {"length over 63 bits",
     "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 9223372036854775808\r\n\r\n",
     HeadError::kBadRequest, ""},
    {"relative target", "GET foo HTTP/1.1\r\nHost: x\r\n\r\n", HeadError::kBadRequest, ""},
    {"opaque target", "GET a:b HTTP/1.1\r\nHost: x\r\n\r\n", HeadError::kBadRequest, ""},
    {"scheme starting with a digit", "GET 1a://h/ HTTP/1.1\r\nHost: x\r\n\r\n",
     HeadError::kBadRequest, ""},
    {"bad port", "GET http://h:8x/ HTTP/1.1\r\nHost: x\r\n\r\n", HeadError::kBadRequest, ""},
    {"bad escape", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", HeadError::kBadRequest, ""},
    {"cut escape", "GET /a%2 HTTP/1.1\r\nHost: x\r\n\r\n", HeadError::kBadRequest, ""},
    {"DEL in the target", "GET /a\x7f HTTP/1.1\r\nHost: x\r\n\r\n", HeadError::kBadRequest, ""},
    {"NUL in the target", "GET /a\0 HTTP/1.1\r\nHost: x\r\n\r\n"s, HeadError::kBadRequest, ""},
    {"syntax before semantics", "GET / HTTP/2.0\r\nnonsense\r\n\r\n", HeadError::kBadRequest, ""},
};

// Lengths are read with their bound in view: none wraps round to a small number, which would
// frame the body otherwise than a peer that reads the digits whole.
TEST(HeadParser, ContentLengthBoundaries) {
  struct Row {
    // Kept as text, since several of these numbers fit no 64-bit integer.
    const char* value;
    std::int64_t want;  // -1: refused with the raw 400
  };
  // The bound is on the value, not on the count of digits: 2^63 - 1 and 2^63 both have 19 digits,
  // yet only the first is taken, while long runs of leading zeros change nothing.
  const Row kRows[] = {
      {"0", 0},
      {"9223372036854775807", INT64_MAX},  // 2^63 - 1
      {"9223372036854775808", -1},         // 2^63
      {"18446744073709551615", -1},        // 2^64 - 1
      {"18446744073709551616", -1},        // 2^64, which a wrapping reader takes for 0
      {"18446744073709551619", -1},        // 2^64 + 3, taken for 3
      {"36893488147419103235", -1},        // 2^65 + 3
      {"99999999999999999999", -1},
      {"000000000000000000000000000005", 5},
      {"0000000000000000000009223372036854775807", INT64_MAX},
      {"00000000000000000000009223372036854775808", -1},
  };
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.value);
    const std::string head =
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::string(r.value) + "\r\n\r\n";
    HeadParser p;
    const HeadParser::Status st = p.Parse(head);
    // The ASSERTs end the whole test at the first wrong status, so neither the error nor the head
    // is read from a parser in another state.
    if (r.want < 0) {
      ASSERT_EQ(st, HeadParser::Status::kError);
      EXPECT_EQ(p.error(), HeadError::kBadRequest);
    } else {
      // No body follows the head, even where the length is huge: kDone speaks of the head alone.
      ASSERT_EQ(st, HeadParser::Status::kDone);
      EXPECT_EQ(p.head().contentLength, r.want);
    }
  }
}

TEST(HeadParser, TableWholeSplitAndByteByByte) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The whole feed is checked against the table first and then serves as the measure for the
    // split feeds below.
    const Outcome whole = Feed(c.request, {});
    if (c.error == HeadError::kNone) {
      ASSERT_EQ(whole.status, HeadParser::Status::kDone) << RawAnswer(whole.error);
      EXPECT_EQ(whole.summary, c.summary);
      // The head must end just after a line feed; only the last byte is looked at, as lines may
      // end in a bare one. In the row with leading blank lines, 5 blank bytes and 27 of head give
      // size 32, and byte 31 is the line feed. A size without the blank ones, 27, would land on
      // the blank after "Host:".
      EXPECT_EQ(c.request.substr(whole.size - 2, 2).back(), '\n');
    } else {
      ASSERT_EQ(whole.status, HeadParser::Status::kError) << whole.summary;
      EXPECT_EQ(whole.error, c.error) << RawAnswer(whole.error);
    }
    // Both ends count: cut 0 feeds an empty string first, and a cut at the size feeds the full
    // data twice. A request of 7 bytes is thus run with 8 cuts, among them those between a CR and
    // its LF.
    for (std::size_t cut = 0; cut <= c.request.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      ExpectSame(Feed(c.request, {cut}), whole);
    }
    // Prefixes of 1, 2, 3 bytes and so on, all through one parser. This finds progress that goes
    // wrong over many calls, which a single cut can miss.
    std::vector<std::size_t> everyByte;
    for (std::size_t n = 1; n <= c.request.size(); ++n) everyByte.push_back(n);
    ExpectSame(Feed(c.request, everyByte), whole);
  }
}

// Header values and targets are checked eight bytes at a time: a control byte must be found
// wherever it falls in a word, and nothing else taken for one.
TEST(HeadParser, FindsControlBytesAtEveryPosition) {
  // At 25 bytes this spans more than three words of eight, so the inserted byte meets each offset
  // in a word. The bytes above 0x7F and the '~' (0x7E, just below DEL) are there to catch a word
  // check that takes neighbours for control bytes.
  const std::string value = "abcdefghijklmnopqrstu\xC3\xA9\xFF~";  // no control byte
  // The angle brackets keep the inserted byte off the ends of the value. A tab at either end would
  // be trimmed as a blank, and its place inside the value would go untested.
  auto head = [](std::string_view v) {
    return "GET / HTTP/1.1\r\nHost: x\r\nX: <" + std::string(v) + ">\r\n\r\n";
  };
  auto target = [](std::string_view v) {
    return "GET /" + std::string(v) + " HTTP/1.1\r\nHost: x\r\n\r\n";
  };
  // Without an inserted byte both forms must parse; otherwise the refusals below would prove
  // nothing about that byte.
  ASSERT_EQ(Feed(head(value), {}).status, HeadParser::Status::kDone);
  ASSERT_EQ(Feed(target(value), {}).status, HeadParser::Status::kDone);
  // The last round, with at equal to the size, puts the byte after the final one: 26 positions for
  // 25 bytes.
  for (std::size_t at = 0; at <= value.size(); ++at) {
    // Takes both ends of the range below the blank, 0x00 and 0x1f, then DEL, and the tab as the
    // one that values allow.
    for (const char c : {'\0', '\x01', '\x1f', '\x7f', '\t'}) {
      SCOPED_TRACE("byte " + std::to_string(static_cast<int>(c)) + " at " + std::to_string(at));
      std::string v = value;
      // The count-and-char form also inserts a NUL, which a C string argument would lose.
      v.insert(at, 1, c);
      const Outcome got = Feed(head(v), {});
      if (c == '\t') {
        EXPECT_EQ(got.status, HeadParser::Status::kDone);  // a tab may stand in a value
      } else {
        EXPECT_EQ(got.error, HeadError::kInvalidHeaderValue);
      }
      // A target admits none of the five, not even the tab, and has no error of its own: it falls
      // under the plain 400.
      EXPECT_EQ(Feed(target(v), {}).error, HeadError::kBadRequest);
    }
  }
}

TEST(HeadParser, RawAnswersAreExact) {
  // What stands between the status line and the text in each answer. There is no Content-Length,
  // so the client finds the end of the text by the connection closing, as the Connection field
  // announces.
  const std::string e = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
  struct Row {
    HeadError error;
    std::string answer;
  };
  // In most rows the text repeats the status line after "HTTP/1.1 "; the 501 answer is the
  // exception and has a sentence of its own.
  const Row kRows[] = {
      {HeadError::kTooLarge,
       "HTTP/1.1 431 Request Header Fields Too Large" + e + "431 Request Header Fields Too Large"},
      {HeadError::kBadRequest, "HTTP/1.1 400 Bad Request" + e + "400 Bad Request"},
      {HeadError::kMissingHost, "HTTP/1.1 400 Bad Request: missing required Host header" + e +
                                    "400 Bad Request: missing required Host header"},
      {HeadError::kMalformedHost, "HTTP/1.1 400 Bad Request: malformed Host header" + e +
                                      "400 Bad Request: malformed Host header"},
      {HeadError::kInvalidHeaderName, "HTTP/1.1 400 Bad Request: invalid header name" + e +
                                          "400 Bad Request: invalid header name"},
      {HeadError::kInvalidHeaderValue, "HTTP/1.1 400 Bad Request: invalid header value" + e +
                                           "400 Bad Request: invalid header value"},
      {HeadError::kVersionNotSupported,
       "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version" + e +
           "505 HTTP Version Not Supported: unsupported protocol version"},
      {HeadError::kUnsupportedTransferEncoding,
       "HTTP/1.1 501 Not Implemented" + e + "Unsupported transfer encoding"},
  };
  for (const Row& r : kRows) EXPECT_EQ(RawAnswer(r.error), r.answer);
}

TEST(HeadParser, SizeLimit) {
  const std::string start = "GET / HTTP/1.1\r\nHost: x\r\nX-Big: ";
  const std::string end = "\r\n\r\n";
  struct Row {
    const char* name;
    std::size_t headSize;
    bool fits;
  };
  // The limit covers the head from its first byte through the closing blank line, and a head of
  // just that size still fits.
  const Row kRows[] = {{"exactly the limit", kMaxHeadBytes, true},
                       {"one byte over", kMaxHeadBytes + 1, false},
                       {"far over", kMaxHeadBytes * 2, false}};
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    // Pads the value so that the head comes out at headSize bytes: start has 32 and end has 4, so
    // the value gets headSize - 36. A limit below 36 would make this unsigned subtraction wrap.
    const std::string head = start + std::string(r.headSize - start.size() - end.size(), 'a') + end;
    HeadParser p;
    // Fed in socket-sized pieces, as the connection does.
    HeadParser::Status st = HeadParser::Status::kNeedMore;
    // Each call passes the data from its start, 4096 bytes longer than before, not just the new
    // piece. The loop stops at the first decision, so an oversized head may be refused before all
    // of it has been passed.
    for (std::size_t n = 4096; st == HeadParser::Status::kNeedMore; n += 4096) {
      st = p.Parse(std::string_view(head).substr(0, std::min(n, head.size())));
      // Without this, a parser that still asked for more after the full head would loop for ever;
      // now it leaves kNeedMore for the ASSERTs to report.
      if (n >= head.size()) break;
    }
    if (r.fits) {
      ASSERT_EQ(st, HeadParser::Status::kDone);
      EXPECT_EQ(p.head().size, head.size());
    } else {
      ASSERT_EQ(st, HeadParser::Status::kError);
      EXPECT_EQ(p.error(), HeadError::kTooLarge);
    }
  }
}

TEST(HeadParser, LeavesTheBodyAndTheNextRequestAlone) {
  const std::string head = "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n";
  // Two pipelined requests: the first head, its two body bytes "hi", and a second head right
  // behind them.
  const std::string data = head + "hiGET /b HTTP/1.1\r\nHost: x\r\n\r\n";
  HeadParser p;
  ASSERT_EQ(p.Parse(data), HeadParser::Status::kDone);
  // The size stops at the blank line, so the caller knows where the body starts.
  EXPECT_EQ(p.head().size, head.size());
  // A finished parser holds on to its answer, as Feed relies on, so it must be reset before it is
  // given another request.
  p.Reset();
  // Skipping the body is the caller's part: the head's size plus the 2 bytes of Content-Length
  // leads to "GET /b".
  ASSERT_EQ(p.Parse(std::string_view(data).substr(head.size() + 2)), HeadParser::Status::kDone);
  EXPECT_EQ(p.head().rawPath, "/b");
}

// Started tells a connection with nothing but blank lines from one where a request has begun.
TEST(HeadParser, StartedOnlyPastBlankLines) {
  struct Row {
    std::string data;
    bool started;
  };
  // "\r\n\r" is one blank line and perhaps half of another, so nothing has begun; in "\r\nG" a
  // single byte of the method is enough. No row holds a full head, hence kNeedMore for each.
  const Row kRows[] = {
      {"", false}, {"\r\n\r", false}, {"\r\nG", true}, {"GET / HTTP/1.1\r\n", true}};
  for (const Row& r : kRows) {
    HeadParser p;
    EXPECT_EQ(p.Parse(r.data), HeadParser::Status::kNeedMore);
    // Started is asked after Parse and is given the same data again.
    EXPECT_EQ(p.Started(r.data), r.started) << r.data;
  }
}

}  // namespace
}  // namespace httpd
