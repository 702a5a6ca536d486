/*
 * Tests the chunked-body decoder through its public calls alone. A table of well-formed, cut-short
 * and malformed bodies goes through the Decode helper, which starts a new decoder on each call and
 * collects the body bytes, last status and input used. Every row must give the same result whole,
 * cut in two at any point, or fed byte by byte, since a socket may split the input anywhere. The
 * tests after the table cover the size bound, the stop at the body's end, the framing allowance,
 * and chunk data taken by the caller.
 */
#include "platform/httpd/chunked.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace httpd {
namespace {

// What a whole feed gave: `body` gathers the output of every call, and `consumed` counts input
// across all pieces, including the byte that caused a fault.
struct Decoded {
  ChunkedDecoder::Status status;
  std::string body;
  std::size_t consumed;
};

// Feeds `in` in pieces cut at `cuts`, with an output buffer of `room` bytes.
Decoded Decode(const std::string& in, const std::vector<std::size_t>& cuts, std::size_t room,
               std::size_t trailerLimit = 1024) {
  ChunkedDecoder d(trailerLimit);
  Decoded r{ChunkedDecoder::Status::kMore, "", 0};
  std::vector<char> out(room);
  std::size_t begin = 0;
  std::vector<std::size_t> ends = cuts;
  // The end of the input closes the last piece. A cut at 0 or at the full length only adds an
  // empty piece, which the loop below skips.
  ends.push_back(in.size());
  for (std::size_t end : ends) {
    // One piece may take several calls, as Decode returns when `out` is full: with a room of 1,
    // the data of "5\r\nhello" comes out one byte per call. Done and error are final, so feeding
    // stops there.
    while (begin < end && r.status == ChunkedDecoder::Status::kMore) {
      std::size_t consumed = 0, produced = 0;
      // A fresh copy each time: the decoder keeps no pointer into its input.
      const std::string piece = in.substr(begin, end - begin);
      r.status = d.Decode(piece, out, consumed, produced);
      r.body.append(out.data(), produced);
      begin += consumed;
      // No progress is possible with a room of 0 once chunk data is due; without this the loop
      // would never end.
      if (consumed == 0 && produced == 0) break;
    }
  }
  r.consumed = begin;
  return r;
}

// One row of the table. For a malformed or unfinished body, `body` holds what was decoded before
// the fault or the end of the input: "3\r\nabcX" still gives "abc".
struct Case {
  const char* name;
  std::string in;
  ChunkedDecoder::Status status;
  std::string body;
};

using S = ChunkedDecoder::Status;

// Input that merely runs out expects kMore, not kError: the decoder can't know that no more bytes
// will come, so its caller must judge a cut-short body.
const Case kCases[] = {
    {"one chunk", "5\r\nhello\r\n0\r\n\r\n", S::kDone, "hello"},
    {"several chunks", "3\r\nabc\r\n1\r\nd\r\nA\r\n0123456789\r\n0\r\n\r\n", S::kDone,
     "abcd0123456789"},
    {"empty body", "0\r\n\r\n", S::kDone, ""},
    {"bare line feeds in framing", "3\nabc\r\n0\n\n", S::kDone, "abc"},
    {"hex of either case", "a\r\n0123456789\r\nB\r\nabcdefghijk\r\n0\r\n\r\n", S::kDone,
     "0123456789abcdefghijk"},
    {"leading zeros", "0000000000000003\r\nabc\r\n0\r\n\r\n", S::kDone, "abc"},
    {"extensions ignored", "3;name=value\r\nabc\r\n0;x\r\n\r\n", S::kDone, "abc"},
    {"blanks after the size", "3 \t\r\nabc\r\n0\r\n\r\n", S::kDone, "abc"},
    {"trailers dropped", "3\r\nabc\r\n0\r\nX-T: 1\r\nY: 2\n\r\n", S::kDone, "abc"},
    {"framing bytes in the data", "4\r\n\r\n0\n\r\n0\r\n\r\n", S::kDone, "\r\n0\n"},
    {"cut short", "5\r\nhel", S::kMore, "hel"},
    {"no last chunk", "3\r\nabc\r\n", S::kMore, "abc"},
    {"trailers not ended", "0\r\nX: y\r\n", S::kMore, ""},
    {"no size", "\r\nabc\r\n0\r\n\r\n", S::kError, ""},
    {"bad size", "zz\r\nab\r\n0\r\n\r\n", S::kError, ""},
    {"sign", "+3\r\nabc\r\n0\r\n\r\n", S::kError, ""},
    {"many leading zeros", std::string(40, '0') + "3\r\nabc\r\n0\r\n\r\n", S::kDone, "abc"},
    {"trailer with an empty value", "0\r\nX:\r\n\r\n", S::kDone, ""},
    {"trailer value with a tab and bytes above 0x7F", "0\r\nX: a\tb\xC3\xA9\r\n\r\n", S::kDone, ""},
    {"trailer without a colon", "0\r\nnonsense\r\n\r\n", S::kError, ""},
    {"trailer with an empty name", "0\r\n: v\r\n\r\n", S::kError, ""},
    {"trailer name not a token", "0\r\nX@Y: v\r\n\r\n", S::kError, ""},
    {"blank before a trailer's colon", "0\r\nX : v\r\n\r\n", S::kError, ""},
    {"folded trailer line", "0\r\nX: a\r\n b\r\n\r\n", S::kError, ""},
    {"control byte in a trailer value", "0\r\nX: a\x01\r\n\r\n", S::kError, ""},
    {"lone CR in a trailer value", "0\r\nX: a\rb\r\n\r\n", S::kError, ""},
    {"CR then no LF at the end", "0\r\n\rX\r\n", S::kError, ""},
    {"blank inside the size", "1 2\r\n", S::kError, ""},
    {"blank before an extension", "3 ;x\r\nabc\r\n", S::kError, ""},
    {"no CRLF after data", "3\r\nabcX\r\n0\r\n\r\n", S::kError, "abc"},
    {"bare LF after data", "3\r\nabc\n0\r\n\r\n", S::kError, "abc"},
    {"size line too long", "1;" + std::string(4100, 'x') + "\r\na\r\n0\r\n\r\n", S::kError, ""},
    {"trailers too long", "0\r\nX: " + std::string(2000, 'y') + "\r\n\r\n", S::kError, ""},
};

TEST(ChunkedDecoder, TableWholeSplitAndByteByByte) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (std::size_t room : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
      SCOPED_TRACE("room " + std::to_string(room));
      const Decoded whole = Decode(c.in, {}, room);
      EXPECT_EQ(whole.status, c.status);
      EXPECT_EQ(whole.body, c.body);
      // Splits are compared with the whole run rather than the row, so a failure here means that
      // the state kept between calls depends on where the input was cut.
      for (std::size_t cut = 0; cut <= c.in.size(); ++cut) {
        const Decoded split = Decode(c.in, {cut}, room);
        EXPECT_EQ(split.status, whole.status) << "cut at " << cut;
        EXPECT_EQ(split.body, whole.body) << "cut at " << cut;
      }
      std::vector<std::size_t> everyByte;
      for (std::size_t n = 1; n < c.in.size(); ++n) everyByte.push_back(n);
      const Decoded bytes = Decode(c.in, everyByte, room);
      EXPECT_EQ(bytes.status, whole.status);
      EXPECT_EQ(bytes.body, whole.body);
    }
  }
}

// Sizes are read with their bound (2^63 - 1) in view, so that none wraps round to a small one.
TEST(ChunkedDecoder, SizeBoundaries) {
  struct Row {
    std::string size;
    bool ok;
  };
  // The bound is tested at its edge: before the last digit of 7fffffffffffffff the size equals the
  // largest that may still be shifted, and before that of 8000000000000000 it is one above.
  const Row kRows[] = {
      {"7fffffffffffffff", true},       // 2^63 - 1
      {"8000000000000000", false},      // 2^63
      {"ffffffffffffffff", false},      // 2^64 - 1
      {"10000000000000000", false},     // 2^64, which a wrapping reader takes for 0
      {"10000000000000003", false},     // 2^64 + 3
      {"20000000000000003", false},     // 2^65 + 3
      {"99999999999999999999", false},  // twenty nines
      {"00000000000000000000007fffffffffffffff", true},
      {"0000000000000000000008000000000000000", false},
  };
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.size);
    ChunkedDecoder d(1024);
    std::size_t consumed = 0, produced = 0;
    char out[8];
    const ChunkedDecoder::Status st = d.Decode(r.size + "\r\nab", out, consumed, produced);
    if (r.ok) {
      EXPECT_EQ(st, S::kMore);
      // The two data bytes "ab" are already decoded, so the chunk's remainder is its size less 2.
      EXPECT_EQ(d.dataLeft(), INT64_MAX - 2u);
    } else {
      EXPECT_EQ(st, S::kError);
    }
  }
}

TEST(ChunkedDecoder, StopsAtTheEndOfTheBody) {
  const std::string body = "2\r\nhi\r\n0\r\nT: x\r\n\r\n";
  const Decoded r = Decode(body + "GET / HTTP/1.1\r\n", {}, 64);
  EXPECT_EQ(r.status, S::kDone);
  // The request that follows must stay unconsumed, or its first bytes would be lost to whoever
  // parses it next.
  EXPECT_EQ(r.consumed, body.size());
}

TEST(ChunkedDecoder, TooMuchFramingForTheData) {
  // One byte of data per chunk with long extensions: the overhead grows past its allowance.
  std::string in;
  // Each size line takes 104 bytes, plus 2 for the line end after the data, against an allowance
  // of 16 + 2 * 1 = 18. The excess grows by 88 a chunk and passes 16384 at the 187th.
  for (int i = 0; i < 300; ++i) in += "1;" + std::string(100, 'e') + "\r\nx\r\n";
  const Decoded r = Decode(in, {}, 4096);
  EXPECT_EQ(r.status, S::kError);
  // Plain one-byte chunks are fine however many there are.
  std::string plain;
  // Here a chunk's framing is 3 + 2 = 5 bytes, under the 18 allowed, so no excess builds up.
  for (int i = 0; i < 5000; ++i) plain += "1\r\nx\r\n";
  EXPECT_EQ(Decode(plain + "0\r\n\r\n", {}, 4096).status, S::kDone);
}

TEST(ChunkedDecoder, DataReadByTheCaller) {
  // A reader that takes the chunk data from elsewhere (straight from a socket) and reports it.
  ChunkedDecoder d(1024);
  std::size_t consumed = 0, produced = 0;
  char out[8];
  ASSERT_EQ(d.Decode("6\r\n", out, consumed, produced), S::kMore);
  EXPECT_EQ(d.dataLeft(), 6u);
  // The caller took 4 of the 6 bytes itself; Decode must go on with the last 2 and then expect the
  // CRLF.
  d.DataRead(4);
  EXPECT_EQ(d.dataLeft(), 2u);
  ASSERT_EQ(d.Decode("ef\r\n0\r\n\r\n", out, consumed, produced), S::kDone);
  EXPECT_EQ(std::string(out, produced), "ef");
  EXPECT_EQ(d.dataLeft(), 0u);
  // kDone stays until Reset; without it the next Decode would return at once, having consumed
  // nothing.
  d.Reset();
  EXPECT_EQ(d.Decode("1\r\nz\r\n0\r\n\r\n", out, consumed, produced), S::kDone);
  EXPECT_EQ(std::string(out, produced), "z");
}

}  // namespace
}  // namespace httpd
