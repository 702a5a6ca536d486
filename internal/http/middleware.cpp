#include "internal/http/middleware.h"

#include <charconv>
#include <memory>

#include "pkg/logger/logger.h"
#include "platform/text/scratch.h"
#include "platform/timefmt/duration.h"

namespace http {
namespace {

bool IsControl(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
}

// Appends `path` with its control bytes as %XX; the runs between them go in whole.
void AppendLoggedPath(std::string& out, std::string_view path) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t from = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (!IsControl(path[i])) continue;
    const auto b = static_cast<unsigned char>(path[i]);
    out.append(path, from, i - from);
    const char escaped[3] = {'%', kHex[b >> 4], kHex[b & 0xF]};
    out.append(escaped, sizeof escaped);
    from = i + 1;
  }
  out.append(path, from);
}

// Writes the log line of one request. Built in a buffer the thread keeps, so a line costs no
// allocation; a plain function, so the buffer is looked up on the thread that writes the line.
// With the path appended in runs, that took 267 instructions off a day query and 303 off a
// creation (bench/RESULTS.md, "Instructions per request, change by change", 2fe4fc1). The
// buffer is given back past 4 KiB, a line of a path of several kilobytes; that bound is not
// measured.
void LogRequest(std::string_view method, std::string_view path, int status,
                std::chrono::nanoseconds elapsed) {
  constexpr std::size_t kKeptCapacity = 4096;
  thread_local std::string kept;
  text::Scratch line(kept, kKeptCapacity);
  AppendRequestLine(line.text(), method, path, status, elapsed);
  logger::Std().Print(line.text());
}

}  // namespace

void AppendRequestLine(std::string& out, std::string_view method, std::string_view path, int status,
                       std::chrono::nanoseconds elapsed) {
  out += "method=";
  out += method;
  out += " path=";
  AppendLoggedPath(out, path);
  out += " status=";
  char digits[16];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, status);
  out.append(digits, end);
  out += " duration=";
  timefmt::AppendDuration(out, elapsed);
}

httpd::Handler LoggingMiddleware(httpd::Handler next) {
  auto shared = std::make_shared<const httpd::Handler>(std::move(next));
  return [shared](httpd::ResponseWriter& w, httpd::Request& r) -> asio::awaitable<void> {
    const auto start = std::chrono::steady_clock::now();
    loggingResponseWriter wrapped(w);
    co_await (*shared)(wrapped, r);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    LogRequest(r.method, r.path, wrapped.statusCode(), elapsed);
  };
}

}  // namespace http
