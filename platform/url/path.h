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

// Whether CleanPath(path) == path, read in one pass without building the cleaned path: the path
// is rooted, and no segment but a last one is empty, "." or "..", nor is the last "." or "..".
// What CleanPath builds costs an allocation and a copy of every path; almost every path a
// client sends is clean already.
// Inline: the route table asks it of every request.
inline bool IsCleanPath(std::string_view p) {
  if (p.empty() || p[0] != '/') return false;
  // What follows each '/' but the last byte must not be another '/', nor "." or ".." ending
  // there.
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    if (p[i] != '/') continue;
    const std::string_view rest = p.substr(i + 1);
    if (rest[0] == '/') return false;
    if (rest == "." || rest == ".." || rest.starts_with("./") || rest.starts_with("../")) {
      return false;
    }
  }
  return true;
}

}  // namespace url

#endif  // PLATFORM_URL_PATH_H_
