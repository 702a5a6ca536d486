// The field lines of a parsed request head, read where they stand in the buffer that holds the
// head: what the engine knows of fields by name, and how it makes a request's RequestHeader
// (httpd.h), whose lookups and walks fields.cpp holds. A RequestHeader keeps no list, and each
// walk over it reads the lines again: a list of views would cost tens of bytes a field. It
// views bytes it does not own, and is valid while they stay where they were when it was made.
// Private to the engine: what runs on it uses httpd.h only.
#ifndef PLATFORM_HTTPD_FIELDS_H_
#define PLATFORM_HTTPD_FIELDS_H_

#include <cstdint>
#include <string_view>

#include "platform/httpd/httpd.h"

namespace httpd {

// The fields whose meaning the engine reads itself; the others it only checks and passes on.
enum class FieldKind : std::uint8_t {
  kOther,
  kHost,
  kTransferEncoding,
  kContentLength,
  kConnection,
  kExpect,
};

// Which of the engine's fields `name` is, any letter case.
FieldKind KindOf(std::string_view name);

// The header of a parsed head whose field lines are `block`, each ending in LF or CRLF, each
// holding a colon (as the head parser has checked them). The fields passed on are those lines
// but Host, Transfer-Encoding, a Content-Length after the first, and every Content-Length when
// `chunked`: their meaning is in the parsed head. The head parser makes each request's this
// way.
RequestHeader FieldLinesHeader(std::string_view block, bool chunked);

}  // namespace httpd

#endif  // PLATFORM_HTTPD_FIELDS_H_
