#include "internal/http/middleware.h"

#include <memory>

#include "pkg/logger/logger.h"
#include "platform/timefmt/duration.h"

namespace http {
namespace {

void appendLoggedPath(std::string& out, std::string_view path) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string requestLine(std::string_view method, std::string_view path, int status,
                        std::chrono::nanoseconds elapsed) {
  std::string line;
  line.reserve(48 + method.size() + path.size());
  line += "method=";
  line += method;
  line += " path=";
  appendLoggedPath(line, path);
  line += " status=";
  line += std::to_string(status);
  line += " duration=";
  timefmt::AppendDuration(line, elapsed);
  return line;
}

httpd::Handler LoggingMiddleware(httpd::Handler next) {
  auto shared = std::make_shared<const httpd::Handler>(std::move(next));
  return [shared](httpd::ResponseWriter& w, httpd::Request& r) -> asio::awaitable<void> {
    const auto start = std::chrono::steady_clock::now();
    loggingResponseWriter wrapped(w);
    co_await (*shared)(wrapped, r);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    logger::Std().Print(requestLine(r.method, r.path, wrapped.statusCode(), elapsed));
  };
}

}  // namespace http
