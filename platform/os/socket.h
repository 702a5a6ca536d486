// What the engine's sockets do differently on each system, beyond what Asio hides.
#ifndef PLATFORM_OS_SOCKET_H_
#define PLATFORM_OS_SOCKET_H_

#include <asio/error_code.hpp>
#include <asio/ip/tcp.hpp>
#include <string>

namespace os {

// A socket as the system knows it: a descriptor on POSIX systems, a SOCKET on Windows.
using NativeSocket = asio::ip::tcp::socket::native_handle_type;

// Readies an open listening socket for bind: a restarted server may then bind past connections
// of the last one still closing, and no other socket can take the port while it is bound. On
// POSIX that is SO_REUSEADDR (without SO_REUSEPORT), and the descriptor is closed on exec; on
// Windows SO_EXCLUSIVEADDRUSE, since SO_REUSEADDR there lets a second socket bind a port in use.
asio::error_code PrepareListener(asio::ip::tcp::acceptor& acceptor);

// The text of a socket failure as Linux's C library words it ("Address already in use"), so
// that the console reads the same on every system; on Windows, a failure Linux has no word for
// keeps the system's own text.
std::string ErrorText(const asio::error_code& ec);

// Whether a failed accept may pass, so that accepting goes on after a pause: out of descriptors
// or memory, or a connection gone before it was taken.
bool TemporaryAcceptError(const asio::error_code& ec);

// Whether opening a socket failed for want of its address family (a system without IPv6).
bool FamilyMissing(const asio::error_code& ec);

// Ends both directions of `s`, as shutdown(SHUT_RDWR) does: its reads see the end of the input.
// Unlike the Asio socket's own shutdown this may run on any thread while another uses the
// socket; `s` must still be open.
void ShutdownBoth(NativeSocket s);

}  // namespace os

#endif  // PLATFORM_OS_SOCKET_H_
