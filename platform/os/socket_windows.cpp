/*
 * Claims a listener's port exclusively and translates Winsock error codes into Linux wording and
 * yes-or-no answers, after checking that a code belongs to the system category.
 */
#include <winsock2.h>

#include "platform/os/socket.h"

namespace os {

asio::error_code PrepareListener(asio::ip::tcp::acceptor& acceptor) {
  const BOOL on = TRUE;
  if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    // The code is read straight after the failed call, since a later call on this thread may
    // overwrite it.
    return asio::error_code(::WSAGetLastError(), asio::error::get_system_category());
  }
  return {};
}

std::string ErrorText(const asio::error_code& ec) {
  struct Text {
    int code;
    const char* text;
  };
  // Searched by exact code: WSAEADDRINUSE gives "Address already in use", while a code not listed,
  // such as WSAETIMEDOUT, falls through to the system's own message.
  static constexpr Text kTexts[] = {
      {WSAEACCES, "Permission denied"},
      {WSAEADDRINUSE, "Address already in use"},
      {WSAEADDRNOTAVAIL, "Cannot assign requested address"},
      {WSAEAFNOSUPPORT, "Address family not supported by protocol"},
      {WSAECONNABORTED, "Software caused connection abort"},
      {WSAECONNRESET, "Connection reset by peer"},
      {WSAEINVAL, "Invalid argument"},
      {WSAEMFILE, "Too many open files"},
      {WSAENOBUFS, "No buffer space available"},
      {WSAEPROTONOSUPPORT, "Protocol not supported"},
  };
  if (ec.category() == asio::error::get_system_category()) {
    for (const Text& t : kTexts) {
      if (t.code == ec.value()) return t.text;
    }
  }
  return ec.message();
}

bool TemporaryAcceptError(const asio::error_code& ec) {
  if (ec.category() != asio::error::get_system_category()) return false;
  switch (ec.value()) {
    case WSAEMFILE:
    case WSAECONNABORTED:
    // Winsock reports this from accept when the peer resets a waiting connection before it is
    // taken.
    case WSAECONNRESET:
    case WSAEINTR:
    case WSAEWOULDBLOCK:
    case WSAENOBUFS:
    // These Win32 codes share the system category with the Winsock codes.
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
