// FieldLines: the header fields of a parsed request head, read where they stand in the buffer
// that holds the head. It keeps no list: whatever the number of fields, it costs two words and
// a flag, and each walk over it reads the lines again. A request head may hold a quarter of a
// million fields within its size limit; a list of views would cost tens of bytes for each.
//
// A FieldLines views bytes it does not own: it is valid while they stay where they were when it
// was made. It is a value type, safe to copy; not safe against the bytes changing under it.
// Private to the engine: what runs on it sees the same fields through httpd.h's RequestHeader,
// which keeps the same words and reads them with this code.
#ifndef PLATFORM_HTTPD_FIELDS_H_
#define PLATFORM_HTTPD_FIELDS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace httpd {

class RequestHeader;  // httpd.h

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

class FieldLines {
 public:
  using Field = std::pair<std::string_view, std::string_view>;

  FieldLines() = default;
  // `block`: the field lines of a head, each ending in LF or CRLF, each holding a colon (as
  // the head parser has checked them). The fields passed on are those lines but Host,
  // Transfer-Encoding, a Content-Length after the first, and every Content-Length when
  // `chunked`: their meaning is in the parsed head.
  FieldLines(std::string_view block, bool chunked) : block_(block), chunked_(chunked) {}

  // The first value of `name` (any letter case) among the fields passed on, or "".
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // The same fields, as a request's header shows them to what runs on the engine; a walk over
  // them in order goes through it.
  RequestHeader AsRequestHeader() const;

  // One step of a walk over the fields passed on: the first whose line begins at `pos` or
  // later goes into `field`, and `pos` past its line. Returns where that line begins, or the
  // block's size (with `field` empty) when none is left. `lengthSeen` carries from step to step
  // whether a Content-Length was passed on already; false at the walk's start.
  std::size_t NextField(std::size_t& pos, bool& lengthSeen, Field& field) const;

 private:
  // Whether fields of `kind` are passed on: those the parsed head says instead are not.
  bool Passes(FieldKind kind) const;
  // The line of the first field passed on named `name`, without its line end.
  std::optional<std::string_view> FindLine(std::string_view name) const;

  std::string_view block_;
  bool chunked_ = false;
};

}  // namespace httpd

#endif  // PLATFORM_HTTPD_FIELDS_H_
