// The connection's buffer over an in-memory channel: pipelined messages fed whole, cut at
// every length and byte by byte, read the way the connection reads requests (the head kept,
// the body taken after it, the buffer readied between them); and the memory it gives back.
#include "platform/httpd/conn_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/httpd/fake_channel.h"

namespace httpd {
namespace {

// A message of the toy protocol these tests speak: a line with the size of its payload in
// decimal (leading zeros allowed, so that a line can be long), then the payload.
struct Message {
  std::string line;  // without its line feed
  std::string payload;
};

std::string Wire(const std::vector<Message>& messages) {
  std::string wire;
  for (const Message& m : messages) wire += m.line + "\n" + m.payload;
  return wire;
}

// What ReadMessages saw of one message: the line as the kept head shows it once the payload
// has been read, the payload, and the buffer's capacity meanwhile.
struct Seen {
  std::string line;
  std::string payload;
  std::size_t capacity;
  bool operator==(const Seen&) const = default;
};

// Reads messages until the input ends between two of them. The line is kept as the head, its
// view taken before the payload is read, as the request's views are.
asio::awaitable<std::vector<Seen>> ReadMessages(FakeChannel& channel) {
  ConnBuffer& buf = channel.buffer();
  std::vector<Seen> seen;
  while (true) {
    buf.NextRequest();
    std::size_t eol;
    while ((eol = buf.unread().find('\n')) == std::string_view::npos) {
      if (buf.full()) buf.Reserve(2 * buf.capacity());
      if (!channel.Filled(co_await channel.ReadMore())) co_return seen;
    }
    buf.Reserve(eol + 1 + 16);  // room for the payload after the line
    const std::string_view line = buf.unread().substr(0, eol);
    const std::size_t size = std::stoul(std::string(line));
    buf.KeepHead(eol + 1);
    std::string payload(size, '\0');
    for (std::size_t got = 0; got < size;) {
      if (buf.unread().empty()) {
        buf.RewindToHead();
        if (!channel.Filled(co_await channel.ReadMore())) co_return seen;  // cut short
      }
      got += buf.Take(std::span<char>(payload).subspan(got));
    }
    seen.push_back({std::string(line), payload, buf.capacity()});
  }
}

TEST(ConnBuffer, ReadsTheSameMessagesHoweverTheyArrive) {
  constexpr std::size_t kInline = kConnInlineBytes;
  const std::string longLine = std::string(5000, '0') + "5";  // past the buffer, doubled to 8 KiB
  const std::string longPayload(3000, 'p');
  struct Case {
    const char* name;
    std::vector<Message> messages;
    std::vector<std::size_t> capacities;  // of each message
  };
  const Case kCases[] = {
      {"short ones", {{"5", "hello"}, {"0", ""}, {"3", "abc"}}, {kInline, kInline, kInline}},
      {"a payload longer than the buffer",
       {{"3000", longPayload}, {"5", "hello"}},
       {kInline, kInline}},
      {"a line longer than the buffer, then short ones: the heap goes back",
       {{"2", "ab"}, {longLine, "hello"}, {"5", "world"}, {"0", ""}},
       {kInline, 8192, kInline, kInline}},
  };
  for (const Case& c : kCases) {
    std::vector<Seen> want;
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
      want.push_back({c.messages[i].line, c.messages[i].payload, c.capacities[i]});
    }
    for (const Feed& feed : Feeds(Wire(c.messages))) {
      SCOPED_TRACE(std::string(c.name) + ", " + feed.name);
      FakeChannel channel(feed.pieces);
      const std::vector<Seen> seen = RunToEnd(ReadMessages(channel));
      ASSERT_EQ(seen.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        EXPECT_EQ(seen[i].line, want[i].line);
        EXPECT_EQ(seen[i].payload, want[i].payload);
        EXPECT_EQ(seen[i].capacity, want[i].capacity);
      }
      if (::testing::Test::HasFailure()) return;  // one row's trace is enough
    }
  }
}

TEST(ConnBuffer, NextRequestGivesBackWhatTheUnreadBytesDontNeed) {
  struct Case {
    const char* name;
    std::size_t reserved;
    std::size_t unread;
    std::size_t wantCapacity;
  };
  const Case kCases[] = {
      {"inline stays", 0, 10, 1024},
      {"back inline", 8192, 10, 1024},
      {"the first heap size", 8192, 3000, 4096},
      {"kept while half of it is unread", 8192, 5000, 8192},
      {"fitted to the unread bytes", 20000, 5000, 5000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ConnBuffer buf;
    buf.Reserve(c.reserved);
    const std::string taken = "taken";
    const std::string unread(c.unread, 'u');
    std::memcpy(buf.room().data(), (taken + unread).data(), taken.size() + unread.size());
    buf.Filled(taken.size() + unread.size());
    buf.Skip(taken.size());
    buf.NextRequest();
    EXPECT_EQ(buf.capacity(), c.wantCapacity);
    EXPECT_EQ(buf.unread(), unread);
  }
}

}  // namespace
}  // namespace httpd
