#include "platform/httpd/channel.h"

#include <algorithm>
#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <utility>

#include "platform/httpd/limits.h"

namespace httpd {

namespace {

using asio::ip::tcp;
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace

SocketChannel::SocketChannel(tcp::socket socket) : socket_(std::move(socket)) {
  asio::error_code ec;
  socket_.set_option(tcp::no_delay(true), ec);
  // SendNow writes without waiting: a write the socket can't take at once reports would_block.
  socket_.non_blocking(true, ec);
}

asio::awaitable<IoResult> SocketChannel::ReadSome(std::span<char> into) {
  return socket_.async_read_some(asio::buffer(into.data(), into.size()), kTuple);
}

bool LateReadPolicy::ReadLate() {
  if (score_ >= 0) return true;
  if (++sinceProbe_ < kLateReadProbe) return false;
  sinceProbe_ = 0;
  return true;
}

void LateReadPolicy::Note(bool found) {
  score_ = std::clamp(score_ + (found ? 1 : -1), -kLateReadBound, kLateReadBound);
}

namespace {

// Each loop is one thread, so its policy is its own and needs no lock.
thread_local LateReadPolicy lateReads;

}  // namespace

asio::awaitable<IoResult> SocketChannel::ReadNext(bool afterOthers) {
  if (!afterOthers || !lateReads.ReadLate()) return ReadMore();
  // One suspension of the caller, as a plain read has: the read's start is posted behind the
  // loop's queue, and there it tries the socket without waiting. Only what finds it empty waits
  // for the reactor, whose read then tries once more before it waits.
  const std::span<char> room = buffer().room();
  const asio::mutable_buffer into(room.data(), room.size());
  return asio::async_initiate<decltype(kTuple), void(asio::error_code, std::size_t)>(
      [this, into](auto handler) {
        auto start = [this, into, handler = std::move(handler)]() mutable {
          asio::error_code ec;
          const std::size_t n = socket_.read_some(into, ec);
          const bool empty = ec == asio::error::would_block || ec == asio::error::try_again;
          lateReads.Note(!empty);
          if (empty) {
            socket_.async_read_some(into, std::move(handler));
          } else {
            std::move(handler)(ec, n);
          }
        };
        // The loop's own executor, when it is one, spares the type-erased one's dispatch.
        const auto executor = socket_.get_executor();
        if (const auto* loop = executor.target<asio::io_context::executor_type>()) {
          asio::post(*loop, std::move(start));
        } else {
          asio::post(executor, std::move(start));
        }
      },
      kTuple);
}

namespace {

std::array<asio::const_buffer, 3> Buffers(const Pieces& pieces) {
  return {asio::buffer(pieces[0]), asio::buffer(pieces[1]), asio::buffer(pieces[2])};
}

}  // namespace

asio::awaitable<IoResult> SocketChannel::WriteAll(const Pieces& pieces) {
  // The operation keeps its own copy of the buffers until it is awaited.
  return asio::async_write(socket_, Buffers(pieces), kTuple);
}

bool SocketChannel::SendNow(Pieces& pieces) {
  if (!socket_.non_blocking()) return true;  // the reactor then writes it all
  asio::error_code ec;
  // Most answers have no third piece: two buffers cost Asio's gather less.
  std::size_t sent =
      pieces[2].empty()
          ? socket_.write_some(std::array{asio::buffer(pieces[0]), asio::buffer(pieces[1])}, ec)
          : socket_.write_some(Buffers(pieces), ec);
  if (ec) return ec == asio::error::would_block || ec == asio::error::try_again;
  for (std::string_view& piece : pieces) {
    const std::size_t n = std::min(sent, piece.size());
    piece.remove_prefix(n);
    sent -= n;
  }
  return true;
}

void SocketChannel::ShutdownSend() {
  asio::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
}

void SocketChannel::Close() {
  asio::error_code ec;
  socket_.close(ec);
}

}  // namespace httpd
