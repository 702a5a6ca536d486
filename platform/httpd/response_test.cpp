/*
 * Table-driven tests of how an answer is settled and serialised. Each row gives a handler, the
 * facts its answer is settled with, the exact bytes expected and whether the connection closes
 * afterwards. One buffer is reset for each row, runs the row's handler, then goes through Settle,
 * CloseUnread where the row asks for it, and Finish. The tests after the table cover statuses that
 * can't be sent, reading the header once the status is out, the form of the date and the reason
 * phrases.
 */
#include "platform/httpd/response.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

namespace httpd {
namespace {

// What a row's answer is settled and sent with besides the handler's doing: the request's
// facts, what the drain made of the body, and the Date.
struct AnswerSetting {
  // The defaults match those of AnswerContext, so a row names only what differs from an ordinary
  // HTTP/1.1 request.
  bool http11 = true;
  // Goes both to Reset, before the handler runs, and to Settle, so the two agree on the method.
  bool isHead = false;
  bool keepAlive10 = false;
  bool mustClose = false;
  // Stands for a request body too long to drain: Send then calls CloseUnread.
  bool bodyTooBig = false;
  std::string_view date;
};

// The handler sees a buffer that has just been reset and needs no cleanup of its own.
struct Case {
  const char* name;
  std::function<void(ResponseBuffer&)> handler;
  AnswerSetting ctx;
  std::string want;
  // Held apart from the bytes because they don't always show it: an answer shorter than its
  // declared length closes without a "Connection: close" line.
  bool wantClose;
};

// Settles and sends the answer `w` holds, as the connection does after the handler.
Wire Send(ResponseBuffer& w, const AnswerSetting& s) {
  // The four flags are passed by position and are all bool, so a reordering of AnswerContext's
  // fields would still compile and mix them up.
  w.Settle(AnswerContext{s.http11, s.isHead, s.keepAlive10, s.mustClose});
  // Comes after Settle, whose plan it changes, and before Finish, which writes the Connection
  // header from that plan.
  if (s.bodyTooBig) w.CloseUnread();
  return w.Finish(s.date);
}

// The Date value the answers are written with.
constexpr std::string_view kDate = "D";

// The two sizes lie on either side of the 2048-byte limit up to which a body gets a
// Content-Length. They are defined ahead of the table because its initialisers read them.
const std::string k2048(2048, 'a');
const std::string k2049(2049, 'b');

const Case kCases[] = {
    {"nothing written", [](ResponseBuffer&) {}, AnswerSetting{.date = kDate},
     "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 0\r\n\r\n", false},
    {"headers sorted by name, values in order",
     [](ResponseBuffer& w) {
       // Set out of order on purpose: the fields go out as A, Content-Type, X-B, while the two X-B
       // values keep the order they were added in.
       w.header().Set("X-B", "2");
       w.header().Add("Content-Type", "text/plain");
       w.header().Add("X-B", "3");
       w.header().Set("A", "1");
       w.Write("hi");
     },
     AnswerSetting{.date = kDate},
     "HTTP/1.1 200 OK\r\nA: 1\r\nContent-Type: text/plain\r\nX-B: 2\r\nX-B: 3\r\nDate: "
     "D\r\nContent-Length: 2\r\n\r\nhi",
     false},
    {"status and reason",
     [](ResponseBuffer& w) {
       w.WriteHeader(404);
       // The first status stands, so this second call changes nothing and 404 goes out.
       w.WriteHeader(500);
       w.Write("x");
     },
     AnswerSetting{.date = kDate},
     "HTTP/1.1 404 Not Found\r\nDate: D\r\nContent-Length: 1\r\n\r\nx", false},
    {"unknown status", [](ResponseBuffer& w) { w.WriteHeader(599); }, AnswerSetting{.date = kDate},
     "HTTP/1.1 599 status code 599\r\nDate: D\r\nContent-Length: 0\r\n\r\n", false},
    {"2048 bytes have a length", [](ResponseBuffer& w) { w.Write(k2048); },
     AnswerSetting{.date = kDate},
     "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 2048\r\n\r\n" + k2048, false},
    {"2049 bytes in one write are one chunk", [](ResponseBuffer& w) { w.Write(k2049); },
     AnswerSetting{.date = kDate},
     "HTTP/1.1 200 OK\r\nDate: D\r\nTransfer-Encoding: chunked\r\n\r\n801\r\n" + k2049 +
         "\r\n0\r\n\r\n",
     false},
    {"writes gathered 2048 bytes a chunk",
     [](ResponseBuffer& w) {
       // The writes of 1000 and 1049 bytes fill one chunk of 2048 (hex 800) and leave 1 byte for a
       // second. The same 2049 bytes in a single write make one chunk of hex 801.
       w.Write(k2049.substr(0, 1000));
       w.Write(k2049.substr(1000));
     },
     AnswerSetting{.date = kDate},
     "HTTP/1.1 200 OK\r\nDate: D\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" +
         k2049.substr(0, 2048) + "\r\n1\r\nb\r\n0\r\n\r\n",
     false},
    {"HEAD with a small body", [](ResponseBuffer& w) { w.Write("hello"); },
     AnswerSetting{.isHead = true, .date = kDate},
     "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 5\r\n\r\n", false},
    {"HEAD with no body", [](ResponseBuffer&) {}, AnswerSetting{.isHead = true, .date = kDate},
     "HTTP/1.1 200 OK\r\nDate: D\r\n\r\n", false},
    {"HEAD with a big body", [](ResponseBuffer& w) { w.Write(k2049); },
     AnswerSetting{.isHead = true, .date = kDate}, "HTTP/1.1 200 OK\r\nDate: D\r\n\r\n", false},
    {"204 drops body and length",
     [](ResponseBuffer& w) {
       // A 204 has no body, so the declared length and the three bytes written are both left out.
       w.header().Set("Content-Length", "3");
       w.WriteHeader(204);
       w.Write("abc");
     },
     AnswerSetting{.date = kDate}, "HTTP/1.1 204 No Content\r\nDate: D\r\n\r\n", false},
    {"304 drops the type too",
     [](ResponseBuffer& w) {
       w.header().Set("Content-Type", "text/plain");
       w.header().Set("ETag", "\"x\"");
       w.WriteHeader(304);
     },
     AnswerSetting{.date = kDate}, "HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\nDate: D\r\n\r\n",
     false},
    {"1xx carries no body", [](ResponseBuffer& w) { w.WriteHeader(103); },
     AnswerSetting{.date = kDate}, "HTTP/1.1 103 Early Hints\r\nDate: D\r\n\r\n", false},
    {"HTTP/1.0 closes", [](ResponseBuffer& w) { w.Write("hi"); },
     AnswerSetting{.http11 = false, .mustClose = true, .date = kDate},
     "HTTP/1.0 200 OK\r\nDate: D\r\nContent-Length: 2\r\n\r\nhi", true},
    {"HTTP/1.0 keep-alive with a length", [](ResponseBuffer& w) { w.Write("hi"); },
     AnswerSetting{.http11 = false, .keepAlive10 = true, .date = kDate},
     "HTTP/1.0 200 OK\r\nDate: D\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nhi", false},
    {"HTTP/1.0 keep-alive, body ends with the connection",
     [](ResponseBuffer& w) { w.Write(k2049); },
     AnswerSetting{.http11 = false, .keepAlive10 = true, .date = kDate},
     "HTTP/1.0 200 OK\r\nDate: D\r\n\r\n" + k2049, true},
    {"HTTP/1.0 keep-alive, handler's Connection kept",
     [](ResponseBuffer& w) { w.header().Set("Connection", "Keep-Alive"); },
     AnswerSetting{.http11 = false, .keepAlive10 = true, .date = kDate},
     "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nDate: D\r\nContent-Length: 0\r\n\r\n", false},
    {"HTTP/1.0 keep-alive while closing", [](ResponseBuffer&) {},
     AnswerSetting{.http11 = false, .keepAlive10 = true, .mustClose = true, .date = kDate},
     "HTTP/1.0 200 OK\r\nDate: D\r\nContent-Length: 0\r\n\r\n", true},
    {"closing adds Connection: close", [](ResponseBuffer& w) { w.Write("x"); },
     AnswerSetting{.mustClose = true, .date = kDate},
     "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx", true},
    {"closing replaces the handler's Connection",
     [](ResponseBuffer& w) { w.header().Set("Connection", "keep-alive"); },
     AnswerSetting{.mustClose = true, .date = kDate},
     "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true},
    {"handler's Connection: close",
     [](ResponseBuffer& w) {
       // The handler's field goes out as it is, among the sorted fields before Date, and the
       // engine adds no second one.
       w.header().Set("Connection", "close");
       w.WriteHeader(400);
     },
     AnswerSetting{.date = kDate},
     "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nDate: D\r\nContent-Length: 0\r\n\r\n", true},
    // The handler's Connection fields are read as a request's are: lists of tokens, all of them.
    {"handler's \"foo close\" is one token, not close",
     [](ResponseBuffer& w) { w.header().Set("Connection", "foo close"); },
     AnswerSetting{.date = kDate},
     "HTTP/1.1 200 OK\r\nConnection: foo close\r\nDate: D\r\nContent-Length: 0\r\n\r\n", false},
    {"handler's close in a list, in a later field",
     [](ResponseBuffer& w) {
       // The first field alone would keep the connection open. The second is split at its comma
       // and "Close" matches whatever its case, so the connection closes.
       w.header().Add("Connection", "keep-alive");
       w.header().Add("Connection", "foo, Close");
     },
     AnswerSetting{.date = kDate},
     "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nConnection: foo, Close\r\nDate: "
     "D\r\nContent-Length: 0\r\n\r\n",
     true},
    {"body too big to drain, HTTP/1.0 too", [](ResponseBuffer&) {},
     AnswerSetting{.http11 = false, .keepAlive10 = true, .bodyTooBig = true, .date = kDate},
     "HTTP/1.0 200 OK\r\nDate: D\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true},
    {"declared length",
     [](ResponseBuffer& w) {
       w.header().Set("Content-Length", "5");
       w.Write("hello");
     },
     AnswerSetting{.date = kDate}, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nDate: D\r\n\r\nhello",
     false},
    {"declared length, big body not chunked",
     [](ResponseBuffer& w) {
       // A declared length frames the body by itself, so even 2049 bytes go out unchunked.
       w.header().Set("Content-Length", "2049");
       w.Write(k2049);
     },
     AnswerSetting{.date = kDate},
     "HTTP/1.1 200 OK\r\nContent-Length: 2049\r\nDate: D\r\n\r\n" + k2049, false},
    {"declared length not reached",
     [](ResponseBuffer& w) {
       // Only 3 of the 5 declared bytes come. On an open connection the client would take the
       // start of the next answer for the missing 2, so the connection has to close.
       w.header().Set("Content-Length", "5");
       w.Write("hel");
     },
     AnswerSetting{.date = kDate}, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nDate: D\r\n\r\nhel",
     true},
    {"write past the declared length dropped",
     [](ResponseBuffer& w) {
       w.header().Set("Content-Length", "2");
       w.Write("hi");
       // The declared 2 bytes are already written, so this byte is dropped. The answer looks
       // complete on the wire, yet the connection still closes.
       w.Write("!");
     },
     AnswerSetting{.date = kDate}, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nDate: D\r\n\r\nhi",
     true},
    {"malformed declared length ignored",
     [](ResponseBuffer& w) {
       // Not a number, so the field is left out and the engine writes the length it counted, 2.
       w.header().Set("Content-Length", "x");
       w.Write("hi");
     },
     AnswerSetting{.date = kDate}, "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 2\r\n\r\nhi",
     false},
    {"handler's Date and coding",
     [](ResponseBuffer& w) {
       // A Date from the handler takes the place of the engine's, but its Transfer-Encoding is
       // dropped because it would contradict the framing.
       w.header().Set("Date", "mine");
       w.header().Set("Transfer-Encoding", "gzip");
     },
     AnswerSetting{.date = kDate}, "HTTP/1.1 200 OK\r\nDate: mine\r\nContent-Length: 0\r\n\r\n",
     false},
    {"values can't break lines; bad names dropped",
     [](ResponseBuffer& w) {
       // CR and LF each become a space and the ends are trimmed, which leaves "a", two spaces and
       // "Injected: 1" on one line.
       w.header().Set("X-A", " a\r\nInjected: 1\n ");
       // A space can't stand in a field name, so the whole field is dropped, as is the one with an
       // empty name.
       w.header().Set("Bad Name", "x");
       w.header().Set("", "y");
     },
     AnswerSetting{.date = kDate},
     "HTTP/1.1 200 OK\r\nX-A: a  Injected: 1\r\nDate: D\r\nContent-Length: 0\r\n\r\n", false},
    {"headers changed after the status are not sent",
     [](ResponseBuffer& w) {
       w.header().Set("A", "1");
       w.WriteHeader(201);
       // WriteHeader has fixed what is sent, so neither this addition nor the removal of A reaches
       // the wire.
       w.header().Set("B", "2");
       w.header().Del("A");
     },
     AnswerSetting{.date = kDate},
     "HTTP/1.1 201 Created\r\nA: 1\r\nDate: D\r\nContent-Length: 0\r\n\r\n", false},
    {"headers cleared after the status are sent",
     [](ResponseBuffer& w) {
       w.header().Set("A", "1");
       // A write without a status fixes the header too, with 200, so the Clear after it comes too
       // late to remove A.
       w.Write("x");
       w.header().Clear();
     },
     AnswerSetting{.date = kDate},
     "HTTP/1.1 200 OK\r\nA: 1\r\nDate: D\r\nContent-Length: 1\r\n\r\nx", false},
};

TEST(ResponseBuffer, Serialisation) {
  ResponseBuffer w;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // One Response serves every row, as one connection's answers follow each other.
    w.Reset(c.ctx.isHead);
    c.handler(w);
    // Settle requires a valid status, so the test stops here rather than go on without one.
    ASSERT_TRUE(w.valid());
    const Wire wire = Send(w, c.ctx);
    // The three views are joined because a row doesn't say where one ends; a chunked body's
    // closing bytes may be in the tail. They are read before the next Reset, which ends their
    // validity.
    EXPECT_EQ(std::string(wire.head) + std::string(wire.body) + std::string(wire.tail), c.want);
    EXPECT_EQ(wire.close, c.wantClose);
  }
}

TEST(ResponseBuffer, StatusOutOfRangeCannotBeSent) {
  // 99 and 1000 are the nearest codes outside the accepted range of 100 to 999.
  for (int code : {0, 99, 1000}) {
    ResponseBuffer w;
    w.Reset(false);
    w.WriteHeader(code);
    EXPECT_FALSE(w.valid()) << code;
  }
}

TEST(ResponseBuffer, HeaderReadableAfterTheStatus) {
  ResponseBuffer w;
  w.Reset(false);
  w.header().Set("A", "1");
  w.Write("x");
  // Freezing the fields stops changes from being sent, not the handler from reading back what it
  // set.
  EXPECT_EQ(w.header().Get("A"), "1");
}

TEST(ResponseBuffer, DateIsAnHttpDate) {
  // Copied, since the view holds only until the next call on this thread.
  const std::string d(CurrentHttpDate());
  // Checks the form only, such as the two-digit day and the closing GMT, not that the time is
  // right.
  EXPECT_TRUE(std::regex_match(
      d, std::regex("[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT")))
      << d;
  EXPECT_EQ(StatusText(431), "Request Header Fields Too Large");
  // A code without a standard phrase gives an empty text; the 599 row above shows what the status
  // line says instead.
  EXPECT_EQ(StatusText(299), "");
}

}  // namespace
}  // namespace httpd
