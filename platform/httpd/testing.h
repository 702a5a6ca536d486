// What tests make without a connection: the parts of a request that only the engine makes
// otherwise. For tests of the engine and of what runs on it (those include it beside httpd.h);
// no product source includes it.
#ifndef PLATFORM_HTTPD_TESTING_H_
#define PLATFORM_HTTPD_TESTING_H_

#include <string_view>

#include "platform/httpd/fields.h"
#include "platform/httpd/httpd.h"

namespace httpd {

// A RequestHeader that views `lines` as the engine's views a request's field lines: each line
// ending in CRLF or LF. `chunked`: the body is chunked, so Content-Length lines say nothing and
// are left out. REQUIRES: every line ends in LF and holds a colon after its name; `lines`
// outlives the RequestHeader and its copies.
inline RequestHeader TestRequestHeader(std::string_view lines, bool chunked = false) {
  return FieldLinesHeader(lines, chunked);
}

}  // namespace httpd

#endif  // PLATFORM_HTTPD_TESTING_H_
