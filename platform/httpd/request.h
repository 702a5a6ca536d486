// Filling a Request from a parsed head: the views, the decoded path, the header fields. The
// Request then views the same bytes as the Head. Not safe for concurrent use of one Request.
// Private to the engine: what runs on it uses httpd.h only.
#ifndef PLATFORM_HTTPD_REQUEST_H_
#define PLATFORM_HTTPD_REQUEST_H_

#include "platform/httpd/httpd.h"
#include "platform/httpd/parser.h"

namespace httpd {

// Makes `r` the request of `head`, reusing `r`'s storage; `r.body` is left as it is.
// REQUIRES: `head` came from HeadParser::Parse returning kDone (its path decodes).
void FillRequest(const Head& head, Request& r);

// Gives back what a large request left in `r` (the decoded path's storage); call when the
// connection goes idle.
void ReleaseRequest(Request& r);

}  // namespace httpd

#endif  // PLATFORM_HTTPD_REQUEST_H_
