#include "platform/httpd/request.h"

#include "platform/httpd/limits.h"
#include "platform/url/escape.h"

namespace httpd {

void FillRequest(const Head& head, Request& r) {
  r.method = head.method;
  r.target = head.target;
  r.rawPath = head.rawPath;
  r.rawQuery = head.rawQuery;
  r.protoMajor = head.protoMajor;
  r.protoMinor = head.protoMinor;
  r.host = head.host;
  r.contentLength = head.contentLength;
  // Most paths hold no escape, and decode to themselves.
  if (head.rawPath.find('%') == std::string_view::npos ||
      !url::Unescape(head.rawPath, url::Encoding::kPathSegment, r.path)) {
    r.path.assign(head.rawPath);
  }
  r.header = head.fields.AsRequestHeader();
}

void ReleaseRequest(Request& r) {
  if (r.path.capacity() > kKeptPathBytes) std::string().swap(r.path);
}

}  // namespace httpd
