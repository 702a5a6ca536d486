/*
 * Sends raw HTTP request heads through the parser, request filling, routing and response writing
 * in memory, with no socket, and compares each answer byte for byte. The fixture's constructor
 * registers routes whose handlers echo their own label, and `Answer` takes one request through the
 * whole chain. A table then pairs request texts with the exact bytes wanted, so status, field
 * order, length and body are checked together. The route table is shared by the cases, while
 * parser, request, buffer and event loop are new for each one.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <string>

#include "platform/httpd/httpd.h"
#include "platform/httpd/parser.h"
#include "platform/httpd/request.h"
#include "platform/httpd/response.h"

namespace httpd {
namespace {

// Stands in for a request body of zero bytes, so that `r.body` points at a reader even though the
// handlers here don't read one.
class NoBody final : public BodyReader {
 public:
  // Zero bytes means the body has ended; `failed()` staying false tells that end from a broken
  // body.
  asio::awaitable<std::size_t> Read(std::span<char>) override { co_return 0; }
  bool failed() const override { return false; }
};

// A route table like the service's, plus a path with several methods.
class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    // "/a/b" is here so that "/a%2Fb" would find a route if the escape were decoded before the
    // path is split. "/a%b" is reached by sending "/a%25b".
    for (const char* path : {"/create_event", "/a/b", "/a%b"}) {
      router_.Handle("POST", path, Reply(std::string("POST ") + path));
    }
    // GET comes twice and the order is unsorted on purpose: a PUT to "/m" must still list "DELETE,
    // GET, POST", sorted and without a repeat.
    for (const char* method : {"POST", "GET", "DELETE", "GET"}) {
      router_.Handle(method, "/m", Reply(std::string(method) + " /m"));
    }
  }

  // The label tells which registration answered and `r.path` what path the handler saw. For
  // "/create%5Fevent?x=1" the body is "POST /create_event path=/create_event", 5 + 13 + 6 + 13 =
  // 37 bytes, the wanted Content-Length.
  static Handler Reply(std::string text) {
    // `text` is captured by value because the parameter is gone once `Reply` returns. The
    // coroutine reads it through the lambda object, which must live until the coroutine ends.
    return [text](ResponseWriter& w, Request& r) -> asio::awaitable<void> {
      w.Write(text + " path=" + r.path);
      co_return;
    };
  }

  // The whole answer the router gives to `raw`, with "D" for the date.
  std::string Answer(const std::string& raw) {
    HeadParser p;
    // The head must be complete in a single call. A failure here doesn't end the function, so the
    // comparison in the test still runs; the raw request is printed to identify it.
    EXPECT_EQ(p.Parse(raw), HeadParser::Status::kDone) << raw;
    // A reference into `p`, used again after the handler has run, so the parser must stay in scope
    // until then.
    const Head& head = p.head();
    Request r;
    FillRequest(head, r);
    NoBody body;
    r.body = &body;
    // Taken once and given to both `Reset` and `Settle`, so that writing and finishing agree on
    // whether the body is left out.
    const bool isHead = r.method == "HEAD";
    ResponseBuffer w;
    w.Reset(isHead);
    asio::io_context io;
    // The coroutine works on `w`, `r` and `body`, all locals here, so they must outlive
    // `io.run()`. That call runs it on this thread and returns when no work is left.
    asio::co_spawn(io, router_.Serve(w, r), asio::detached);
    io.run();
    // Must follow the handler and precede `Finish`: the version and the connection wishes decide
    // the closing fields. With "POST * HTTP/1.0", asking for keep-alive adds "Connection:
    // keep-alive"; without it no Connection field appears.
    w.Settle(AnswerContext{head.http11, isHead, head.keepAlive10, head.closeRequested});
    const Wire wire = w.Finish("D");
    // Joins head and body into a string of its own before `w`, which produced them, goes out of
    // scope.
    return std::string(wire.head) + std::string(wire.body);
  }

  Router router_;
};

// The fields wanted in the 404 and 405 answers that carry a text. The comparison is exact, so
// their order counts too.
const std::string kText =
    "Content-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n";
// Wanted in redirects for GET and HEAD; those for POST have no Content-Type and an empty body.
const std::string kHtml = "Content-Type: text/html; charset=utf-8\r\n";

TEST_F(RouterTest, Answers) {
  struct Case {
    const char* name;
    std::string request;
    std::string want;
  };
  // Redirects are wanted even where the cleaned path has no route, as "/nowhere/.." gives "/".
  // Escaped dots are not dot segments: "//%2e%2E/" loses just its doubled slash and keeps its
  // spelling, while raw bytes above 0x7F become lower-case escapes. In the HTML link the query is
  // escaped once more, so "&" counts as the five bytes of "&amp;" in the length of 59.
  const Case kCases[] = {
      {"route", "POST /create_event HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 37\r\n\r\nPOST /create_event "
       "path=/create_event"},
      {"escaped segment", "POST /create%5Fevent?x=1 HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 37\r\n\r\nPOST /create_event "
       "path=/create_event"},
      {"escaped percent", "POST /a%25b HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 19\r\n\r\nPOST /a%b path=/a%b"},
      {"escaped slash splits nothing", "POST /a%2Fb HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\n" + kText +
           "Date: D\r\nContent-Length: 19\r\n\r\n404 page not found\n"},
      {"trailing slash is another path", "POST /create_event/ HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\n" + kText +
           "Date: D\r\nContent-Length: 19\r\n\r\n404 page not found\n"},
      {"letter case counts", "POST /Create_Event HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\n" + kText +
           "Date: D\r\nContent-Length: 19\r\n\r\n404 page not found\n"},
      {"wrong method", "GET /create_event HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed\r\nAllow: POST\r\n" + kText +
           "Date: D\r\nContent-Length: 19\r\n\r\nMethod Not Allowed\n"},
      {"lower-case method", "post /create_event HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed\r\nAllow: POST\r\n" + kText +
           "Date: D\r\nContent-Length: 19\r\n\r\nMethod Not Allowed\n"},
      {"HEAD gets the length, not the body", "HEAD /create_event HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed\r\nAllow: POST\r\n" + kText +
           "Date: D\r\nContent-Length: 19\r\n\r\n"},
      {"Allow sorted, once each", "PUT /m HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed\r\nAllow: DELETE, GET, POST\r\n" + kText +
           "Date: D\r\nContent-Length: 19\r\n\r\nMethod Not Allowed\n"},
      {"one of several methods", "DELETE /m HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 17\r\n\r\nDELETE /m path=/m"},
      {"redirect for GET", "GET //create_event?x=1&y=2 HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 301 Moved Permanently\r\n" + kHtml +
           "Location: /create_event?x=1&y=2\r\nDate: D\r\nContent-Length: 59\r\n\r\n"
           "<a href=\"/create_event?x=1&amp;y=2\">Moved Permanently</a>.\n"},
      {"redirect for HEAD", "HEAD /a/./b HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 301 Moved Permanently\r\n" + kHtml + "Location: /a/b\r\nDate: D\r\n\r\n"},
      {"redirect for POST", "POST /x/../create_event HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /create_event\r\nDate: D\r\nContent-Length: "
       "0\r\n\r\n"},
      {"redirect where no route is", "POST /nowhere/.. HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
      {"redirect of a last dot segment", "POST /create_event/. HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /create_event\r\nDate: D\r\nContent-Length: "
       "0\r\n\r\n"},
      {"names that begin with dots are no dot segments", "POST /..a/.b HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\n" + kText +
           "Date: D\r\nContent-Length: 19\r\n\r\n404 page not found\n"},
      {"redirect without an empty query", "POST //a? HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /a\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
      {"redirect of escapes and bytes above 0x7F",
       "GET //%2e%2E/\xC3\xA9?q=\"<'>\" HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 301 Moved Permanently\r\n" + kHtml +
           "Location: /%2e%2E/%c3%a9?q=\"<'>\"\r\nDate: D\r\nContent-Length: 74\r\n\r\n"
           "<a href=\"/%2e%2E/%c3%a9?q=&#34;&lt;&#39;&gt;&#34;\">Moved Permanently</a>.\n"},
      {"redirect escapes what a path can't hold",
       "POST //create_event#f HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /create_event%23f\r\nDate: D\r\n"
       "Content-Length: 0\r\n\r\n"},
      {"redirect escapes each such byte",
       "POST //a\"<>[\\]^`{|}#/b!$&'()*+,;=:@~ HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /a%22%3c%3e%5b%5c%5d%5e%60%7b%7c%7d%23/"
       "b!$&'()*+,;=:@~\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
      {"redirect escapes a '#' in the query", "POST //a?x=1#y HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /a?x=1%23y\r\nDate: D\r\n"
       "Content-Length: 0\r\n\r\n"},
      {"absolute target", "POST http://h.example//a/b?q HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /a/b?q\r\nDate: D\r\nContent-Length: "
       "0\r\n\r\n"},
      {"absolute target without a path", "POST http://h.example HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
      {"CONNECT is not cleaned", "CONNECT h.example:443 HTTP/1.1\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\n" + kText +
           "Date: D\r\nContent-Length: 19\r\n\r\n404 page not found\n"},
      {"asterisk", "GET * HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
      {"asterisk, HTTP/1.0", "POST * HTTP/1.0\r\n\r\n",
       "HTTP/1.0 400 Bad Request\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
      {"asterisk, HTTP/1.0 keep-alive", "POST * HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0 400 Bad Request\r\nDate: D\r\nContent-Length: 0\r\nConnection: "
       "keep-alive\r\n\r\n"},
  };
  for (const Case& c : kCases) {
    // Names the case in a failure's output; the loop goes on after a mismatch, so one run shows
    // every failing case.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Answer(c.request), c.want);
  }
}

}  // namespace
}  // namespace httpd
