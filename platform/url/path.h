// Path cleaning: the canonical form of a request path, which the route table compares with the
// path as sent and redirects to when they differ. A pure function, safe from any thread.
#ifndef PLATFORM_URL_PATH_H_
#define PLATFORM_URL_PATH_H_

#include <string>
#include <string_view>

namespace url {

// Canonical form of an escaped URL path: "" gives "/"; a missing leading "/" is added; repeated
// slashes collapse; "." segments go; ".." removes the segment before it (never above the root);
// a trailing slash stays (except that the result is never "//").
// The path is worked on in its escaped form: "%2e" is not a dot and "%2f" not a slash, so an
// escaped segment is never removed. The result never holds "//", "/./" or "/../", never ends in
// "/." or "/..", and cleaning it again gives it back unchanged.
std::string CleanPath(std::string_view path);

// Whether CleanPath(path) == path, read in one pass without building the cleaned path: rooted,
// with no empty, "." or ".." segment but a last empty one. What CleanPath builds costs an
// allocation and a copy of every path; almost every path a client sends is clean already.
bool IsCleanPath(std::string_view path);

}  // namespace url

#endif  // PLATFORM_URL_PATH_H_
