#include "platform/httpd/request.h"

#include "platform/httpd/limits.h"
#include "platform/url/escape.h"

namespace httpd {

void FillRequest(const Head& head, Request& r) {
  static_cast<RequestHead&>(r) = head;  // what the Request shows of the head, whole
  // Most paths hold no escape, and decode to themselves.
  if (head.rawPath.find('%') == std::string_view::npos ||
      !url::Unescape(head.rawPath, url::Encoding::kPathSegment, r.path)) {
    r.path.assign(head.rawPath);
  }
}

void ReleaseRequest(Request& r) {
  if (r.path.capacity() > kKeptPathBytes) std::string().swap(r.path);
}

}  // namespace httpd
