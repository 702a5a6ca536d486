/*
 * Prepares a listener and sorts failures by errno value, keeping no state between calls.
 */
#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/os/socket.h"

namespace os {

asio::error_code PrepareListener(asio::ip::tcp::acceptor& acceptor) {
  const int fd = acceptor.native_handle();
  // Without this flag a program started through exec would inherit the listener and could keep the
  // port bound after this process ends.
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    return asio::error_code(errno, asio::error::get_system_category());
  }
  asio::error_code ec;
  acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
  return ec;
}

std::string ErrorText(const asio::error_code& ec) { return ec.message(); }

bool TemporaryAcceptError(const asio::error_code& ec) {
  // The numbers below are errno values only in the system category; the same number in another
  // category means something else.
  if (ec.category() != asio::error::get_system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ECONNABORTED:
    case EINTR:
    case EAGAIN:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

bool FamilyMissing(const asio::error_code& ec) {
  return ec.category() == asio::error::get_system_category() &&
         (ec.value() == EAFNOSUPPORT || ec.value() == EPROTONOSUPPORT);
}

void ShutdownBoth(NativeSocket s) { ::shutdown(s, SHUT_RDWR); }

}  // namespace os
