// Channel: one connection's byte stream as the engine reads and writes it, with the buffer its
// input is read into. The connection owns its channel and lends it to the body reader of the
// request being served, which reads the body through it and never outlives the connection.
//
// Channel is the interface the body reader works over: the reads and writes, and the buffer.
// SocketChannel is the connection's, over its TCP socket; tests drive the body reader over an
// in-memory one (fake_channel.h).
//
// Reads and writes are Asio operations that yield (error, count) as a value, as the socket's
// own do with asio::as_tuple. The implementations return the operation itself rather than
// await it in a coroutine of their own, which would cost a frame on every read.
//
// Not safe for concurrent use: one connection's coroutine uses it for the connection's whole
// life. (A graceful stop shuts an idle connection's socket down through its descriptor, which
// the connection's registry entry carries, not through the channel.) Not movable: the body
// reader and the request hold on to it and its buffer. Private to the engine: what runs on it
// uses httpd.h only.
#ifndef PLATFORM_HTTPD_CHANNEL_H_
#define PLATFORM_HTTPD_CHANNEL_H_

#include <array>
#include <asio/awaitable.hpp>
#include <asio/error_code.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <span>
#include <string_view>
#include <tuple>

#include "platform/httpd/conn_buffer.h"
#include "platform/os/socket.h"

namespace httpd {

// What a read or a write gives: its failure (none on success) and the bytes it moved.
using IoResult = std::tuple<asio::error_code, std::size_t>;

// The bytes of one write, from up to three places, in order: an answer's head, its body where
// it was built, and the end of its framing. Unused places are empty.
using Pieces = std::array<std::string_view, 3>;

// Whether a kept-alive connection's next read begins late, once the loop's other ready work
// has run (SocketChannel::ReadNext), learned from what the loop's late reads found: each that
// found its request there counts one up, each that found the socket empty one down, the count
// kept within kLateReadBound either way. Below zero, reads begin at once, and one in
// kLateReadProbe still begins late, so that a change in the traffic is noticed.
class LateReadPolicy {
 public:
  // Whether this read begins late.
  bool ReadLate();
  // What a late read found: its request (or the end of the input), or an empty socket.
  void Note(bool found);

 private:
  int score_ = 0;
  unsigned sinceProbe_ = 0;
};

class Channel {
 public:
  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // The bytes read and not yet used, kept across the connection's requests.
  ConnBuffer& buffer() { return buf_; }

  // Reads what the peer has sent into `into`, at least one byte unless it fails: an error at
  // the end of the input (asio::error::eof) or when the connection broke. REQUIRES: `into` is
  // not empty and stays valid until the read ends.
  virtual asio::awaitable<IoResult> ReadSome(std::span<char> into) = 0;

  // Writes all of the pieces in order; an error when the connection broke first.
  // REQUIRES: the bytes stay valid until the write ends.
  virtual asio::awaitable<IoResult> WriteAll(const Pieces& pieces) = 0;

  // Reads into the buffer's room; Filled then adds what the read brought to the unread bytes.
  // REQUIRES: the buffer is not full.
  asio::awaitable<IoResult> ReadMore() { return ReadSome(buf_.room()); }
  // Adds to the buffer what the ReadMore that gave `got` read; false when it read nothing
  // (the input ended or the connection broke).
  bool Filled(const IoResult& got) {
    const auto& [ec, n] = got;
    if (ec) return false;
    buf_.Filled(n);
    return n > 0;
  }

 protected:
  ~Channel() = default;

 private:
  ConnBuffer buf_;
};

class SocketChannel final : public Channel {
 public:
  // Takes `socket`, set to send small writes at once and never to block (SendNow relies on
  // it). REQUIRES: `socket` is open.
  explicit SocketChannel(asio::ip::tcp::socket socket);

  asio::awaitable<IoResult> ReadSome(std::span<char> into) override;
  asio::awaitable<IoResult> WriteAll(const Pieces& pieces) override;

  // Reads into the buffer's room as ReadMore does. With `afterOthers` the read may begin late,
  // once the loop has run the work already waiting for it; that is for the next request on a
  // kept-alive connection with nothing buffered. Read at once, such a socket is most often
  // still empty (the peer has not had the answer yet), and the empty read costs a system call
  // and then a second read when the socket turns readable; taken after the other connections'
  // turns, one read most often finds the request there. Whether it does depends on the
  // traffic, so each loop keeps a LateReadPolicy of its own and reads at once while its late
  // reads mostly find nothing (with one connection, say).
  asio::awaitable<IoResult> ReadNext(bool afterOthers);

  // Writes what of the pieces the socket takes without waiting, and leaves the views on the
  // rest (all empty when all went); false on a failure of the connection.
  bool SendNow(Pieces& pieces);
  // Ends the sending direction: the peer reads the end of the input, and reads go on.
  void ShutdownSend();
  // Closes the socket; nothing is read or written afterwards.
  void Close();

  os::NativeSocket nativeHandle() { return socket_.native_handle(); }
  asio::ip::tcp::socket::executor_type executor() { return socket_.get_executor(); }

 private:
  asio::ip::tcp::socket socket_;
};

}  // namespace httpd

#endif  // PLATFORM_HTTPD_CHANNEL_H_
