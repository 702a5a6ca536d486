/*
 * Wraps one blocking IPv4 socket, with the platform differences confined to a few helpers. Reading
 * centres on `buf_`: Fill appends what arrives, ReadAnswer works out where the answer ends, and
 * Take cuts that much off the front, leaving the rest for the next read. ReadSome and ClosedByPeer
 * look at `buf_` before they touch the socket, so bytes already received are never overlooked.
 */
#include "tests/support/raw_client.h"

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace raw_client {
namespace {

// The few calls that differ between BSD sockets and Winsock.
#if defined(_WIN32)
constexpr int MSG_NOSIGNAL = 0;  // Winsock raises no signal for a closed peer
constexpr int SHUT_WR = SD_SEND;

std::intptr_t OpenSocket(std::chrono::milliseconds receiveTimeout) {
  // Winsock must be started before the first socket call; a static local does this once per
  // process, even when several threads get here together.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return -1;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return -1;
  const auto ms = static_cast<DWORD>(receiveTimeout.count());
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  return static_cast<std::intptr_t>(s);
}
void CloseSocket(std::intptr_t fd) { ::closesocket(static_cast<SOCKET>(fd)); }
bool Interrupted() { return false; }
#else
std::intptr_t OpenSocket(std::chrono::milliseconds receiveTimeout) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(receiveTimeout);
  // timeval wants seconds and microseconds apart: 1500 ms becomes 1 s and 500000 us.
  timeval tv{static_cast<time_t>(seconds.count()),
             static_cast<suseconds_t>((receiveTimeout - seconds).count() * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}
void CloseSocket(std::intptr_t fd) { ::close(static_cast<int>(fd)); }
bool Interrupted() { return errno == EINTR; }
#endif

}  // namespace

Client::Client(std::uint16_t port, std::chrono::milliseconds receiveTimeout)
    : fd_(OpenSocket(receiveTimeout)) {
  if (port != 0) Connect(port);
}

Client::~Client() {
  if (fd_ >= 0) CloseSocket(fd_);
}

bool Client::Connect(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  return connected_;
}

bool Client::SetReceiveBuffer(int bytes) const {
  return ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                      sizeof bytes) == 0;
}

bool Client::Send(std::string_view bytes) const {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE and could end the whole
    // test process. send may accept only part, so the loop drops what went out and offers the
    // rest.
    const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && Interrupted()) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Client::CloseWrite() const { ::shutdown(fd_, SHUT_WR); }

std::string Client::ReadAnswer(bool headOnly) {
  std::size_t end;
  while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
    // The connection ended or timed out inside the head, so the partial bytes are handed over as
    // they are.
    if (!Fill()) return Take(buf_.size());
  }
  const std::size_t headSize = end + 4;
  const std::string head = buf_.substr(0, headSize);
  // The status digits start at offset 9, after "HTTP/1.1 "; a head too short to hold them counts
  // as status 0 and ends with the head.
  const int status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
  if (headOnly || status < 200 || status == 204 || status == 304) return Take(headSize);
  if (const std::string length = Field(head, "Content-Length"); !length.empty()) {
    const std::size_t total = headSize + std::stoul(length);
    while (buf_.size() < total) {
      if (!Fill()) break;
    }
    return Take(std::min(total, buf_.size()));
  }
  if (Field(head, "Transfer-Encoding") == "chunked") {
    std::size_t pos = headSize;
    for (;;) {
      std::size_t eol;
      while ((eol = buf_.find("\r\n", pos)) == std::string::npos) {
        if (!Fill()) return Take(buf_.size());
      }
      const std::size_t size = std::stoul(buf_.substr(pos, eol - pos), nullptr, 16);
      // `next` skips the size line, the data and the CRLF after it. For "5\r\nhello\r\n" at pos 0,
      // eol is 1 and next is 1 + 2 + 5 + 2 = 10. The closing "0\r\n\r\n" gives 5, which takes in
      // the final blank line.
      const std::size_t next = eol + 2 + size + 2;
      while (buf_.size() < next) {
        if (!Fill()) return Take(buf_.size());
      }
      pos = next;
      if (size == 0) return Take(pos);
    }
  }
  // With neither length nor chunks, only the end of the connection marks the end of the body; a
  // timeout stops the loop too.
  while (Fill()) {
  }
  return Take(buf_.size());
}

bool Client::ClosedByPeer() {
  if (!buf_.empty()) return false;
  char c;
  for (;;) {
    const auto n = ::recv(fd_, &c, 1, 0);
    if (n < 0 && Interrupted()) continue;
    // Only an orderly close gives 0. A timeout or reset gives -1 and an unexpected byte gives 1,
    // so both answer false.
    return n == 0;
  }
}

std::size_t Client::ReadSome(std::span<char> room) {
  // Kept bytes are returned alone, without a recv that might block although there is already
  // something to give.
  if (!buf_.empty()) {
    const std::size_t n = std::min(room.size(), buf_.size());
    std::memcpy(room.data(), buf_.data(), n);
    buf_.erase(0, n);
    return n;
  }
  for (;;) {
    const auto n = ::recv(fd_, room.data(), room.size(), 0);
    if (n < 0 && Interrupted()) continue;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

bool Client::Fill() {
  char tmp[65536];
  for (;;) {
    const auto n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n < 0 && Interrupted()) continue;
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
  }
}

std::string Client::Take(std::size_t n) {
  std::string out = buf_.substr(0, n);
  buf_.erase(0, n);
  return out;
}

std::string Field(std::string_view head, std::string_view name) {
  // The leading CRLF ties the name to the start of a line, so "Length" does not match inside
  // "Content-Length". The match is case-sensitive and needs exactly ": " after the name.
  const std::string want = "\r\n" + std::string(name) + ": ";
  const std::size_t at = head.find(want);
  if (at == std::string_view::npos) return "";
  const std::size_t from = at + want.size();
  return std::string(head.substr(from, head.find("\r\n", from) - from));
}

}  // namespace raw_client
