// The body reader over an in-memory channel: bodies with a length and chunked ones, fed whole,
// cut at every length and byte by byte, read in small and large pieces; "100 Continue"; the
// drain and its limits; broken bodies; the budget steps of Hold.
#include "platform/httpd/body_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/httpd/fake_channel.h"

namespace httpd {
namespace {

// The head before the body in the connection's buffer, which must stay where it is while the
// body is read: the request views it there.
constexpr std::string_view kHead = "POST / HTTP/1.1\r\nHost: h\r\n\r\n";
// What follows the body on the wire: the next request, which the reader must leave unread.
constexpr std::string_view kNext = "GET /next HTTP/1.1\r\n\r\n";
constexpr std::int64_t kChunked = -1;
const asio::error_code kEnd = asio::error::eof;
const asio::error_code kBroken = asio::error::connection_reset;

// A body reader over a fake channel whose buffer holds the head and `buffered`, the bytes that
// came with it; `pieces` are what the channel's reads give after them.
struct Fixture {
  Fixture(std::int64_t contentLength, std::string_view buffered, std::vector<std::string> pieces,
          asio::error_code end = kEnd, bool expectContinue = false)
      : channel(std::move(pieces), end) {
    ConnBuffer& buf = channel.buffer();
    buf.Reserve(kHead.size() + buffered.size() + 256);
    std::memcpy(buf.room().data(), kHead.data(), kHead.size());
    std::memcpy(buf.room().data() + kHead.size(), buffered.data(), buffered.size());
    buf.Filled(kHead.size() + buffered.size());
    head = buf.unread().substr(0, kHead.size());
    buf.KeepHead(kHead.size());
    Head parsed;
    parsed.contentLength = contentLength;
    parsed.size = kHead.size();
    body.Start(parsed, expectContinue);
  }

  // Reads the body to its end, `size` bytes at most a read.
  std::string ReadAll(std::size_t size) {
    return RunToEnd([](BodyStream& body, std::size_t size) -> asio::awaitable<std::string> {
      std::string got;
      std::vector<char> buf(size);
      while (const std::size_t n = co_await body.Read(buf)) got.append(buf.data(), n);
      co_return got;
    }(body, size));
  }

  DrainResult Drain() { return RunToEnd(body.Drain()); }

  // What no read has taken: the rest of the buffer, then the channel's.
  std::string notRead() { return std::string(channel.buffer().unread()) + channel.notRead(); }

  FakeChannel channel;
  std::string_view head;  // the kept head where it stands in the buffer, as the request views it
  MemoryBudget budget{std::size_t{1} << 30};
  Grant requestGrant{budget, this};
  Grant headGrant{budget, this};
  BodyStream body{channel, requestGrant, headGrant};
};

// `n` bytes of a pattern that shows where a byte went missing.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

std::string Chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}

struct BodyCase {
  const char* name;
  std::int64_t contentLength;
  std::string input;  // the body's bytes on the wire, and what follows it
  asio::error_code end;
  std::string want;  // the body as read
  bool failed;
};

// A chunked body of `size` bytes in chunks of 10000, without its last chunk.
std::string Chunks(std::uint64_t size) {
  std::string chunks;
  for (std::uint64_t left = size; left > 0;) {
    const std::size_t n = std::min<std::uint64_t>(left, 10000);
    chunks += Chunk(Pattern(n));
    left -= n;
  }
  return chunks;
}

std::vector<BodyCase> BodyCases() {
  const std::string big = Pattern(5000);  // past the size read straight into the reader's buffer
  const std::string next(kNext);
  return {
      {"no body", 0, next, kEnd, "", false},
      {"length", 11, "hello world" + next, kEnd, "hello world", false},
      {"length, long", 5000, big + next, kEnd, big, false},
      {"length, input ends inside", 11, "hello", kEnd, "hello", true},
      {"length, connection breaks inside", 11, "hello", kBroken, "hello", true},
      {"chunked", kChunked, "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n" + next, kEnd, "hello world",
       false},
      {"chunked, extension, bare LF, trailer", kChunked,
       "5;x=y\nhello\r\n6\r\n world\r\n0\r\nT: v\r\n\r\n" + next, kEnd, "hello world", false},
      {"chunked, long chunk", kChunked, Chunk(big) + "0\r\n\r\n" + next, kEnd, big, false},
      {"chunked, bad size", kChunked, "5\r\nhello\r\nzz\r\n" + next, kEnd, "hello", true},
      {"chunked, no CRLF after the data", kChunked, "5\r\nhelloX\r\n0\r\n\r\n", kEnd, "hello",
       true},
      {"chunked, input ends inside the data", kChunked, "5\r\nhel", kEnd, "hel", true},
      {"chunked, connection breaks before the last chunk", kChunked, "5\r\nhello\r\n", kBroken,
       "hello", true},
  };
}

TEST(BodyStream, ReadsTheSameBodyHoweverItArrives) {
  for (const BodyCase& c : BodyCases()) {
    // Reads smaller than the body, and one larger; for the long bodies a small read of 1000
    // bytes rather than 7, which would take thousands of reads for each way of feeding them.
    const std::size_t small = c.input.size() < 1000 ? 7 : 1000;
    for (const Feed& feed : Feeds(c.input)) {
      // The first piece arrives with the head, or every piece after it.
      for (const bool withHead : {false, true}) {
        for (const std::size_t size : {small, std::size_t{65536}}) {
          SCOPED_TRACE(std::string(c.name) + ", " + feed.name +
                       (withHead ? ", with the head" : "") + ", reads of " + std::to_string(size));
          std::vector<std::string> pieces = feed.pieces;
          std::string buffered;
          if (withHead) {
            buffered = pieces.front();
            pieces.erase(pieces.begin());
          }
          Fixture f(c.contentLength, buffered, pieces, c.end);
          EXPECT_EQ(f.ReadAll(size), c.want);
          EXPECT_EQ(f.body.failed(), c.failed);
          EXPECT_EQ(f.body.done(), !c.failed);
          EXPECT_EQ(f.head, kHead);
          if (!c.failed) {
            EXPECT_EQ(f.notRead(), kNext);
          }
          if (::testing::Test::HasFailure()) return;  // one row's trace is enough
        }
      }
    }
  }
}

TEST(BodyStream, SendsContinueBeforeTheFirstRead) {
  constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  struct Case {
    const char* name;
    std::int64_t contentLength;
    bool writeFails;
    std::string_view wantWritten;
    std::string want;
    bool failed;
  };
  const Case kCases[] = {
      {"length", 5, false, kContinue, "hello", false},
      {"chunked", kChunked, false, kContinue, "hello", false},
      {"no body: nothing owed", 0, false, "", "", false},
      {"the write fails: nothing read", 5, true, "", "", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string input = c.contentLength == kChunked ? "5\r\nhello\r\n0\r\n\r\n" : "hello";
    Fixture f(c.contentLength, "", {input}, kEnd, /*expectContinue=*/true);
    if (c.writeFails) f.channel.FailWrites(asio::error::broken_pipe);
    EXPECT_EQ(f.body.continuePending(), c.contentLength != 0);
    EXPECT_EQ(f.ReadAll(2), c.want);  // several reads, one "100 Continue"
    EXPECT_EQ(f.channel.written(), c.wantWritten);
    EXPECT_EQ(f.body.failed(), c.failed);
    EXPECT_FALSE(f.body.continuePending());
    if (c.writeFails) {
      EXPECT_EQ(f.channel.reads(), 0u);
    }
  }
}

TEST(BodyStream, DrainsWhatIsLeftWithinTheLimit) {
  const std::string next(kNext);
  struct Case {
    const char* name;
    std::int64_t contentLength;
    std::string input;
    std::size_t readFirst;  // body bytes the handler read before the drain
    asio::error_code end;
    DrainResult want;
    bool readsNothing;  // the drain gives up without a read
  };
  const Case kCases[] = {
      {"length", 11, "hello world" + next, 0, kEnd, DrainResult::kDrained, false},
      {"length, part read", 11, "hello world" + next, 3, kEnd, DrainResult::kDrained, false},
      {"length, just under the limit", kMaxDrain - 1, Pattern(kMaxDrain - 1) + next, 0, kEnd,
       DrainResult::kDrained, false},
      {"length at the limit", kMaxDrain, Pattern(kMaxDrain) + next, 0, kEnd, DrainResult::kTooBig,
       true},
      {"length at the limit, part read", kMaxDrain + 3, Pattern(kMaxDrain + 3) + next, 3, kEnd,
       DrainResult::kTooBig, true},
      {"length, input ends inside", 11, "hello", 0, kEnd, DrainResult::kFailed, false},
      {"length, connection breaks inside", 11, "hello", 0, kBroken, DrainResult::kFailed, false},
      {"chunked", kChunked, "5\r\nhello\r\n0\r\n\r\n" + next, 0, kEnd, DrainResult::kDrained,
       false},
      {"chunked, part read", kChunked, "5\r\nhello\r\n0\r\n\r\n" + next, 2, kEnd,
       DrainResult::kDrained, false},
      {"chunked, just under the limit", kChunked, Chunks(kMaxDrain - 1) + "0\r\n\r\n" + next, 0,
       kEnd, DrainResult::kDrained, false},
      {"chunked at the limit", kChunked, Chunks(kMaxDrain) + "0\r\n\r\n" + next, 0, kEnd,
       DrainResult::kTooBig, false},
      {"chunked, malformed", kChunked, "5\r\nhello\r\nzz\r\n" + next, 0, kEnd, DrainResult::kFailed,
       false},
      {"chunked, input ends inside", kChunked, "5\r\nhel", 0, kEnd, DrainResult::kFailed, false},
  };
  for (const Case& c : kCases) {
    // Long inputs are fed whole and in reads of 1000 bytes; short ones every way.
    std::vector<Feed> feeds;
    if (c.input.size() > 1000) {
      feeds.push_back({"whole", {c.input}});
      Feed cut{"reads of 1000", {}};
      for (std::size_t at = 0; at < c.input.size(); at += 1000) {
        cut.pieces.push_back(c.input.substr(at, 1000));
      }
      feeds.push_back(std::move(cut));
    } else {
      feeds = Feeds(c.input);
    }
    for (const Feed& feed : feeds) {
      SCOPED_TRACE(std::string(c.name) + ", " + feed.name);
      Fixture f(c.contentLength, "", feed.pieces, c.end);
      std::vector<char> first(c.readFirst);
      for (std::span<char> left(first); !left.empty();) {
        const std::size_t n = RunToEnd(f.body.Read(left));
        ASSERT_GT(n, 0u);
        left = left.subspan(n);
      }
      const std::size_t readsBefore = f.channel.reads();
      EXPECT_EQ(f.Drain(), c.want);
      if (c.readsNothing) {
        EXPECT_EQ(f.channel.reads(), readsBefore);
      }
      if (c.want == DrainResult::kDrained) {
        EXPECT_EQ(f.notRead(), kNext);
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(BodyStream, HoldGrowsTheRequestsGrantInDoublingSteps) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  struct Step {
    std::size_t hold;
    std::size_t wantGrant;
  };
  // Each row follows the one before it on the same reader.
  const Step kSteps[] = {
      {100, kMiB},           // at least 1 MiB at a time
      {kMiB, kMiB},          // covered already
      {kMiB + 1, 2 * kMiB},  // twice what is held
      {5 * kMiB, 5 * kMiB},  // what was asked, when more than twice
  };
  Fixture f(5, "hello", {});
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.hold);
    RunToEnd([](BodyStream& body, std::size_t bytes) -> asio::awaitable<bool> {
      co_await body.Hold(bytes);
      co_return true;
    }(f.body, s.hold));
    EXPECT_EQ(f.requestGrant.bytes(), s.wantGrant);
    EXPECT_EQ(f.budget.used(), s.wantGrant);
  }
}

}  // namespace
}  // namespace httpd
