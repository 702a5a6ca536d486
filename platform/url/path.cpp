#include "platform/url/path.h"

namespace url {
namespace {

// Removes the last segment of `out`, a cleaned path of the form "/a/b" or "/": "/a/b" gives
// "/a", "/a" gives "/" and the root stays the root.
void DropLastSegment(std::string& out) {
  const std::size_t slash = out.rfind('/');
  out.resize(slash == 0 ? 1 : slash);
}

}  // namespace

std::string CleanPath(std::string_view path) {
  std::string out = "/";
  out.reserve(path.size() + 1);
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(i, end - i);
    i = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      DropLastSegment(out);
      continue;
    }
    if (out.size() > 1) out += '/';
    out += segment;
  }
  // A trailing slash names a directory-like resource, so it is kept; "." and ".." at the end
  // name the segment itself and leave none.
  if (!path.empty() && path.back() == '/' && out.size() > 1) out += '/';
  return out;
}

}  // namespace url
