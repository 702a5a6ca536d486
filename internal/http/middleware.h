// The request log: one line per request that reaches the route table, written through the
// standard logger when the handler returns.
#ifndef INTERNAL_HTTP_MIDDLEWARE_H_
#define INTERNAL_HTTP_MIDDLEWARE_H_

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "platform/httpd/httpd.h"

namespace http {

// loggingResponseWriter passes everything on to the writer it wraps and records the status:
// the last one given to WriteHeader, 200 until then. Used by one request alone.
class loggingResponseWriter final : public httpd::ResponseWriter {
 public:
  explicit loggingResponseWriter(httpd::ResponseWriter& w) : w_(w) {}
  httpd::Header& header() override { return w_.header(); }
  void WriteHeader(int code) override {
    statusCode_ = code;
    w_.WriteHeader(code);
  }
  void Write(std::string_view data) override { w_.Write(data); }
  void WriteOwned(std::string data) override { w_.WriteOwned(std::move(data)); }
  asio::awaitable<void> Reserve(std::size_t bytes) override { return w_.Reserve(bytes); }
  bool TryReserve(std::size_t bytes) override { return w_.TryReserve(bytes); }
  std::string BodyBuffer(std::size_t bytes) override { return w_.BodyBuffer(bytes); }
  int statusCode() const { return statusCode_; }

 private:
  httpd::ResponseWriter& w_;
  int statusCode_ = 200;
};

// Appends the line "method=%s path=%s status=%d duration=%s", without the logger's date and
// time, to `out`. Bytes of the path below 0x20 and DEL are written as %XX, so one request always
// makes one line.
void AppendRequestLine(std::string& out, std::string_view method, std::string_view path, int status,
                       std::chrono::nanoseconds elapsed);

// Wraps `next` (the route table) so that each request it serves is logged. `next` is copied.
httpd::Handler LoggingMiddleware(httpd::Handler next);

}  // namespace http

#endif  // INTERNAL_HTTP_MIDDLEWARE_H_
