#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/httpd/httpd.h"
#include "platform/httpd/token.h"
#include "platform/text/hex.h"
#include "platform/url/path.h"

namespace httpd {
namespace {

// True when the escaped path `raw`, split at its slashes with each segment percent-decoded,
// has the segments of `route`. An escaped slash ("%2F") stays inside its segment, so it never
// matches one of the route's slashes.
bool SegmentsMatch(std::string_view raw, std::string_view route) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < raw.size();) {
    char c = raw[i];
    bool escaped = false;
    if (c == '%' && i + 2 < raw.size() && text::HexValue(raw[i + 1]) >= 0 &&
        text::HexValue(raw[i + 2]) >= 0) {
      c = static_cast<char>(text::HexValue(raw[i + 1]) << 4 | text::HexValue(raw[i + 2]));
      escaped = true;
      i += 3;
    } else {
      ++i;
    }
    if (j == route.size() || c != route[j] || (escaped && c == '/')) return false;
    ++j;
  }
  return j == route.size();
}

// Bytes a path may hold as they stand: unreserved, sub-delims, ':', '@', '/' and the '%' of an
// escape (the parser lets no path through whose escapes are malformed).
constexpr std::array<bool, 256> kPathTable = AlnumTable("-._~!$&'()*+,;=:@/%");

void AppendEscaped(std::string& out, char c) {
  constexpr char kHex[] = "0123456789abcdef";
  const auto b = static_cast<unsigned char>(c);
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

// The Location of a redirect: the cleaned path with every byte a path may not hold escaped (a
// raw '#' would be read as the start of a fragment and send the client elsewhere), then the
// query as it came, but for its '#' and bytes above 0x7F, so the header holds ASCII only.
std::string RedirectTarget(std::string_view path, std::string_view query) {
  std::string out;
  out.reserve(path.size() + query.size() + 1);
  for (char c : path) {
    if (kPathTable[static_cast<unsigned char>(c)]) {
      out += c;
    } else {
      AppendEscaped(out, c);
    }
  }
  if (query.empty()) return out;
  out += '?';
  for (char c : query) {
    if (c == '#' || static_cast<unsigned char>(c) >= 0x80) {
      AppendEscaped(out, c);
    } else {
      out += c;
    }
  }
  return out;
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void WriteError(ResponseWriter& w, std::string_view text, int code) {
  Header& h = w.header();
  h.Del("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(code);
  std::string body(text);
  body += '\n';
  w.Write(body);
}

void Redirect(ResponseWriter& w, const Request& r, std::string_view cleaned) {
  const std::string location = RedirectTarget(cleaned, r.rawQuery);
  w.header().Set("Location", location);
  const bool get = r.method == "GET";
  if (get || r.method == "HEAD") w.header().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(301);
  if (get) w.Write("<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n");
}

}  // namespace

void Router::Handle(std::string_view method, std::string_view path, Handler handler) {
  routes_.push_back(Route{std::string(method), std::string(path), std::move(handler)});
}

asio::awaitable<void> Router::Serve(ResponseWriter& w, Request& r) const {
  Routing routing = Classify(r);
  // The route's own coroutine is handed back as it is: no frame of the router's in between,
  // 218 instructions less per day query, 361 per creation (bench/RESULTS.md, "Instructions per
  // request, change by change", 666becf).
  if (routing.kind == Routing::Kind::kRoute) return (*routing.handler)(w, r);
  return AnswerUnrouted(w, r, std::move(routing));
}

Router::Routing Router::Classify(const Request& r) const {
  if (r.target == "*" && r.method != "OPTIONS") return {.kind = Routing::Kind::kBadTarget};
  // Testing first spares a clean path its cleaned copy: 316 to 396 instructions per day query,
  // 120 to 160 per creation (bench/RESULTS.md, "Fast paths and caches measured alone"). The test
  // reads the path once rather than searching it for each pattern: with the plain-query test's
  // one pass, that took 567 instructions off a day query ("Instructions per request, change by
  // change", b9b58f4).
  if (r.method != "CONNECT" && !url::IsCleanPath(r.rawPath)) {
    std::string cleaned = url::CleanPath(r.rawPath);
    if (cleaned != r.rawPath) {
      return {.kind = Routing::Kind::kRedirect, .cleaned = std::move(cleaned)};
    }
  }
  // A path without escapes matches a route only when it is the route's path byte for byte, so it
  // is compared whole (measured only with other changes: bench/RESULTS.md, "Instructions per
  // request, change by change", 10867b0).
  const bool escaped = r.rawPath.find('%') != std::string_view::npos;
  for (const Route& route : routes_) {
    if (route.method != r.method) continue;
    if (escaped ? SegmentsMatch(r.rawPath, route.path) : r.rawPath == route.path) {
      return {.kind = Routing::Kind::kRoute, .handler = &route.handler};
    }
  }
  return {.kind = Routing::Kind::kNoRoute};
}

asio::awaitable<void> Router::AnswerUnrouted(ResponseWriter& w, Request& r, Routing routing) const {
  if (routing.kind == Routing::Kind::kBadTarget) {
    if (r.ProtoAtLeast(1, 1)) w.header().Set("Connection", "close");
    w.WriteHeader(400);
    co_return;
  }
  if (routing.kind == Routing::Kind::kRedirect) {
    Redirect(w, r, routing.cleaned);
    co_return;
  }
  std::vector<std::string_view> allowed;
  for (const Route& route : routes_) {
    if (SegmentsMatch(r.rawPath, route.path)) allowed.push_back(route.method);
  }
  if (allowed.empty()) {
    WriteError(w, "404 page not found", 404);
    co_return;
  }
  std::sort(allowed.begin(), allowed.end());
  allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
  std::string allow;
  for (std::string_view m : allowed) {
    if (!allow.empty()) allow += ", ";
    allow += m;
  }
  w.header().Set("Allow", allow);
  WriteError(w, "Method Not Allowed", 405);
}

Handler Router::AsHandler() const {
  return [this](ResponseWriter& w, Request& r) { return Serve(w, r); };
}

}  // namespace httpd
