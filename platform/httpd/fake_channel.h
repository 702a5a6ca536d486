// FakeChannel: a Channel in memory, for the tests of what reads and writes through one. Its
// input is given up front, cut into pieces; what is written to it is kept. No network, no
// timers: its operations complete as soon as they are awaited, on the loop that awaits them.
// Not safe for concurrent use. For tests only.
#ifndef PLATFORM_HTTPD_FAKE_CHANNEL_H_
#define PLATFORM_HTTPD_FAKE_CHANNEL_H_

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <cstring>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/httpd/channel.h"

namespace httpd {

class FakeChannel final : public Channel {
 public:
  // Each read returns the next of `pieces` (a read with less room takes the start of the piece
  // and leaves the rest to the next read); once they are used up, reads fail with `end`:
  // asio::error::eof for the end of the input, another error for a connection that broke.
  explicit FakeChannel(std::vector<std::string> pieces, asio::error_code end = asio::error::eof)
      : pieces_(pieces.begin(), pieces.end()), end_(end) {}

  asio::awaitable<IoResult> ReadSome(std::span<char> into) override {
    ++reads_;
    while (!pieces_.empty() && pieces_.front().empty()) pieces_.pop_front();
    if (pieces_.empty()) co_return IoResult{end_, 0};
    std::string& piece = pieces_.front();
    const std::size_t n = std::min(into.size(), piece.size());
    std::memcpy(into.data(), piece.data(), n);
    piece.erase(0, n);
    co_return IoResult{asio::error_code(), n};
  }

  asio::awaitable<IoResult> WriteAll(const Pieces& pieces) override {
    if (writeError_) co_return IoResult{writeError_, 0};
    std::size_t n = 0;
    for (std::string_view piece : pieces) {
      written_.append(piece);
      n += piece.size();
    }
    co_return IoResult{asio::error_code(), n};
  }

  // Makes every write from now on fail with `ec`, writing nothing.
  void FailWrites(asio::error_code ec) { writeError_ = ec; }

  const std::string& written() const { return written_; }
  std::size_t reads() const { return reads_; }
  // The input no read has taken yet.
  std::string notRead() const {
    std::string rest;
    for (const std::string& piece : pieces_) rest += piece;
    return rest;
  }

 private:
  std::deque<std::string> pieces_;
  asio::error_code end_;
  asio::error_code writeError_;
  std::string written_;
  std::size_t reads_ = 0;
};

// One way of feeding an input: its name (for the failure's message) and its pieces.
struct Feed {
  std::string name;
  std::vector<std::string> pieces;
};

// The ways the tests feed `input`: whole, cut in two at every length, and byte by byte.
inline std::vector<Feed> Feeds(std::string_view input) {
  std::vector<Feed> feeds{{"whole", {std::string(input)}}};
  for (std::size_t at = 1; at < input.size(); ++at) {
    feeds.push_back({"cut at " + std::to_string(at),
                     {std::string(input.substr(0, at)), std::string(input.substr(at))}});
  }
  Feed bytes{"byte by byte", {}};
  for (char c : input) bytes.pieces.emplace_back(1, c);
  feeds.push_back(std::move(bytes));
  return feeds;
}

// Runs `task` on a loop of its own to its end and returns its result; rethrows what escaped it.
template <class T>
T RunToEnd(asio::awaitable<T> task) {
  asio::io_context loop;
  std::optional<T> result;
  std::exception_ptr escaped;
  asio::co_spawn(loop, std::move(task), [&](std::exception_ptr e, T value) {
    escaped = e;
    if (!e) result = std::move(value);
  });
  loop.run();
  if (escaped) std::rethrow_exception(escaped);
  return std::move(*result);
}

}  // namespace httpd

#endif  // PLATFORM_HTTPD_FAKE_CHANNEL_H_
