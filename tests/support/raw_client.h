// A blocking HTTP client over loopback for tests that speak raw bytes to a server: it sends
// what it is given and reads whole answers as they come, leaving the checking to the test.
// Every read gives up after a time (kReceiveTimeout unless the client is told another), so that
// a server that never answers fails the test instead of hanging it; no check depends on how
// long an answer takes.
//
// The socket is closed on exec, so servers that tests start as child processes never hold
// it. A Client belongs to one thread. Sending and ReadSome allocate nothing; ReadAnswer keeps what
// it read past the answer for the next call.
#ifndef TESTS_SUPPORT_RAW_CLIENT_H_
#define TESTS_SUPPORT_RAW_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace raw_client {

inline constexpr std::chrono::seconds kReceiveTimeout{10};

class Client {
 public:
  // Connects to `port` on the loopback address; port 0 makes a socket only (see Connect). A read
  // gives up after `receiveTimeout` (whole milliseconds).
  explicit Client(std::uint16_t port, std::chrono::milliseconds receiveTimeout = kReceiveTimeout);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Connects the socket to `port`; false on failure (connected() tells the same).
  bool Connect(std::uint16_t port);
  // Sets the socket's receive buffer (SO_RCVBUF) to `bytes`, as the system rounds it; false
  // when the system refuses. REQUIRES: before Connect, as the window the peer may fill is
  // agreed on when the connection starts.
  bool SetReceiveBuffer(int bytes) const;
  bool connected() const { return connected_; }

  // Sends all of `bytes`; false when the connection took only part of them.
  bool Send(std::string_view bytes) const;
  // Ends the sending side; the server sees the end of its input.
  void CloseWrite() const;

  // Reads one whole answer: its head, then its body by Content-Length, by its chunks, or up to
  // the end of the connection. An interim 1xx answer counts as one; 204, 304 and, with
  // `headOnly` (the answer to HEAD), any answer end with the head. What came when the
  // connection ended first, "" when nothing came.
  std::string ReadAnswer(bool headOnly = false);

  // Waits for the end of the connection: true when the server closes it with nothing more
  // sent (nothing left unread either).
  bool ClosedByPeer();

  // Receives what has come into `room` (after what ReadAnswer kept, if anything). The count of
  // bytes, 0 at the end of the connection or on an error.
  std::size_t ReadSome(std::span<char> room);

 private:
  bool Fill();  // receives more into buf_; false at the end or on an error
  std::string Take(std::size_t n);

  std::intptr_t fd_ = -1;  // a descriptor, or a Winsock SOCKET
  bool connected_ = false;
  std::string buf_;  // bytes received and not yet handed out
};

// The value of field `name` in an answer's head, spelt as the engine writes it ("" if absent).
std::string Field(std::string_view head, std::string_view name);

}  // namespace raw_client

#endif  // TESTS_SUPPORT_RAW_CLIENT_H_
