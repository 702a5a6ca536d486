#include "platform/httpd/channel.h"

#include <array>
#include <utility>

// Asio after the standard headers: its configuration reads what they define.
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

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

asio::awaitable<IoResult> SocketChannel::WriteAll(std::string_view head, std::string_view body) {
  // The operation keeps its own copy of the two buffers until it is awaited.
  const std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::buffer(body)};
  return asio::async_write(socket_, parts, kTuple);
}

bool SocketChannel::SendNow(std::string_view& head, std::string_view& body) {
  if (!socket_.non_blocking()) return true;  // the reactor then writes it all
  const std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::buffer(body)};
  asio::error_code ec;
  const std::size_t sent = socket_.write_some(parts, ec);
  if (ec) return ec == asio::error::would_block || ec == asio::error::try_again;
  if (sent < head.size()) {
    head.remove_prefix(sent);
  } else {
    body.remove_prefix(sent - head.size());
    head = {};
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
