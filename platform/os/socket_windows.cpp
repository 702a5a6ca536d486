#include <winsock2.h>

#include "platform/os/socket.h"

namespace os {

asio::error_code PrepareListener(asio::ip::tcp::acceptor& acceptor) {
  const BOOL on = TRUE;
  if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    return asio::error_code(::WSAGetLastError(), asio::error::get_system_category());
  }
  return {};
}

bool TemporaryAcceptError(const asio::error_code& ec) {
  if (ec.category() != asio::error::get_system_category()) return false;
  switch (ec.value()) {
    case WSAEMFILE:
    case WSAECONNABORTED:
    case WSAECONNRESET:
    case WSAEINTR:
    case WSAEWOULDBLOCK:
    case WSAENOBUFS:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return true;
    default:
      return false;
  }
}

bool FamilyMissing(const asio::error_code& ec) {
  return ec.category() == asio::error::get_system_category() &&
         (ec.value() == WSAEAFNOSUPPORT || ec.value() == WSAEPROTONOSUPPORT);
}

void ShutdownBoth(NativeSocket s) { ::shutdown(s, SD_BOTH); }

}  // namespace os
