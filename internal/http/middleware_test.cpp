/*
 * Checks the text of the request log line and the writer that records the status for it. The line
 * is built straight into a string, so no logger takes part; the writer is driven over a recording
 * one and both sides are compared.
 */
#include "internal/http/middleware.h"

#include <gtest/gtest.h>

#include "internal/http/handler_fixture.h"

namespace http {
namespace {

std::string RequestLine(std::string_view method, std::string_view path, int status,
                        std::chrono::nanoseconds elapsed) {
  std::string line;
  AppendRequestLine(line, method, path, status, elapsed);
  return line;
}

TEST(RequestLine, KeepsEveryRequestOnOneLine) {
  using std::chrono::microseconds;
  using std::chrono::nanoseconds;
  struct Case {
    std::string_view path;
    int status;
    nanoseconds elapsed;
    std::string_view want;
  };
  // The length 5 is explicit because a view made from the bare literal would end at its NUL byte.
  // Bytes from 0x80 up count as no control bytes, so the two of "é" pass unescaped, as does a
  // space.
  const Case kCases[] = {
      {"/create_event", 200, microseconds(152),
       "method=POST path=/create_event status=200 duration=152µs"},
      {"/a b", 404, nanoseconds(850), "method=POST path=/a b status=404 duration=850ns"},
      {"/x\ny", 404, nanoseconds(1), "method=POST path=/x%0Ay status=404 duration=1ns"},
      {std::string_view("/\r\x00\x1f\x7f", 5), 404, nanoseconds(0),
       "method=POST path=/%0D%00%1F%7F status=404 duration=0s"},
      {"/caf\xc3\xa9", 405, nanoseconds(1500),
       "method=POST path=/caf\xc3\xa9 status=405 duration=1.5µs"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(RequestLine("POST", c.path, c.status, c.elapsed), c.want);
  }
}

TEST(LoggingResponseWriter, RecordsTheLastStatusAndPassesEverythingOn) {
  testing::RecordingWriter inner;
  loggingResponseWriter w(inner);
  EXPECT_EQ(w.statusCode(), 200);
  // The wrapper has no headers of its own: this sets them on the inner writer.
  w.header().Set("X-Test", "1");
  w.WriteHeader(404);
  w.WriteHeader(500);
  w.Write("body");
  EXPECT_EQ(w.statusCode(), 500);
  EXPECT_EQ(inner.status(), 404);  // the wrapped writer keeps its own rule: the first counts
  EXPECT_EQ(inner.body(), "body");
  EXPECT_EQ(inner.sentHeader().Get("X-Test"), "1");
}

}  // namespace
}  // namespace http
