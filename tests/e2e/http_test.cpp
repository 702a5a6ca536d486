// The service over real sockets: answers byte for byte and the request log line of each kind
// of answer.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

using std::chrono::milliseconds;

// Runs the calendar service as a real server process and checks what a client sees on the wire and
// what the process writes to stderr. Each test gets its own fixture and so its own server, which
// is why event IDs can be written into the expected answers, starting at 1. A test sends raw
// request text, compares the status, fields and body of the answer, and then waits for the log
// line that belongs to it.
class ServiceTest : public ::testing::Test {
 protected:
  // The log line the request should have written, up to its duration.
  void ExpectLogged(const std::string& methodPathStatus) {
    // The text ends right after the status because the duration differs from run to run. The line
    // may reach stderr after the client has its answer, so the check waits up to five seconds
    // instead of looking once.
    const std::string want = methodPathStatus + " duration=";
    EXPECT_TRUE(server_.process().WaitForStderr(want, milliseconds(5000)))
        << "missing: " << want << "\nin:\n"
        << server_.process().Stderr();
  }
  Server server_;
};

TEST_F(ServiceTest, AnswersAndLogsEachKind) {
  struct Case {
    const char* name;
    std::string request;
    int wantStatus;
    std::string wantBody;
    std::string wantLog;  // "" when the request writes no line
  };
  const std::string created =
      "{\"result\":{\"id\":1,\"user_id\":7,\"date\":\"2024-01-15T00:00:00Z\",\"title\":\"Dentist\"}"
      "}\n";
  // The order matters, since the cases share one server: "create" makes event 1, "day" reads it
  // back and "delete" removes it. The 301 for //delete_event must therefore leave the event in
  // place, or the last case would not get its 200. The log shows the decoded path for %5F, as an
  // underscore, but keeps %0A escaped so that a request can't break the line.
  const Case kCases[] = {
      {"create", Post("/create_event", R"({"user_id":7,"date":"2024-01-15","title":"Dentist"})"),
       200, created, "method=POST path=/create_event status=200"},
      {"invalid input", Post("/create_event?x=1", R"({"date":"2024-01-15","title":"x"})"), 400,
       "{\"error\":\"invalid input\"}\n", "method=POST path=/create_event status=400"},
      {"missing event", Post("/update_event", R"({"user_id":42,"title":"x"})"), 503,
       "{\"error\":\"event not found\"}\n", "method=POST path=/update_event status=503"},
      {"day", Post("/events_for_day?user_id=7&date=2024-01-15", ""), 200,
       "{\"result\":[{\"id\":1,\"user_id\":7,\"date\":\"2024-01-15T00:00:00Z\",\"title\":"
       "\"Dentist\"}]}\n",
       "method=POST path=/events_for_day status=200"},
      {"escaped route", Post("/events_for%5Fmonth?user_id=7&date=2023-01-15", ""), 200,
       "{\"result\":null}\n", "method=POST path=/events_for_month status=200"},
      {"week route is spelt weekt", Post("/events_for_week?user_id=7&date=2024-01-15", ""), 404,
       "404 page not found\n", "method=POST path=/events_for_week status=404"},
      {"wrong method", "GET /create_event HTTP/1.1\r\nHost: x\r\n\r\n", 405, "Method Not Allowed\n",
       "method=GET path=/create_event status=405"},
      {"unclean path", Post("//delete_event?id=1", ""), 301, "",
       "method=POST path=//delete_event status=301"},
      {"control bytes stay on one line", Post("/a%0Ab", ""), 404, "404 page not found\n",
       "method=POST path=/a%0Ab status=404"},
      {"delete", Post("/delete_event?id=1", ""), 200, "{\"result\":\"event deleted\"}\n",
       "method=POST path=/delete_event status=200"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Answer a = Parse(Exchange(server_.port(), c.request));
    EXPECT_EQ(a.status, c.wantStatus) << a.head;
    EXPECT_EQ(a.body, c.wantBody);
    if (!c.wantLog.empty()) ExpectLogged(c.wantLog);
  }
}

TEST_F(ServiceTest, ResponseHeadIsExact) {
  const std::string raw = Exchange(
      server_.port(), Post("/create_event", R"({"user_id":7,"date":"2024-01-15","title":"x"})"));
  // The match covers the whole answer, so an extra field or another field order fails. Just the
  // date is matched by shape. The length counts the final newline: 10 bytes of opening, 62 of
  // event, two braces and the line feed make 74.
  const std::regex want(
      "HTTP/1\\.1 200 OK\r\nContent-Type: application/json\r\n"
      "Date: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n"
      "Content-Length: 74\r\n\r\n"
      "\\{\"result\":\\{\"id\":1,\"user_id\":7,\"date\":\"2024-01-15T00:00:00Z\",\"title\":\"x\"\\}"
      "\\}\n");
  EXPECT_TRUE(std::regex_match(raw, want)) << raw;
}

TEST_F(ServiceTest, RedirectKeepsTheQuery) {
  const Answer a = Parse(
      Exchange(server_.port(), "GET /a/../events_for_day?user_id=1 HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(a.status, 301);
  EXPECT_EQ(Field(a.head, "Location"), "/events_for_day?user_id=1");
  EXPECT_EQ(Field(a.head, "Content-Type"), "text/html; charset=utf-8");
  // The log keeps the path as the client sent it, without the query, while Location carries the
  // cleaned path.
  ExpectLogged("method=GET path=/a/../events_for_day status=301");
}

TEST_F(ServiceTest, KeepAliveServesManyRequestsOnOneConnection) {
  Client c(server_.port());
  for (int i = 1; i <= 40; ++i) {
    c.Send(Post("/create_event", R"({"user_id":3,"date":"2024-03-01","title":"t"})"));
    const Answer a = Parse(c.ReadAnswer());
    ASSERT_EQ(a.status, 200);
    EXPECT_NE(a.body.find("\"id\":" + std::to_string(i) + ","), std::string::npos) << a.body;
  }
  // A day at the other end of March must still find the events of the first. The 40 events take
  // 2511 bytes, and commas and wrapper bring the body to 2564.
  c.Send(Post("/events_for_month?user_id=3&date=2024-03-31", ""));
  const Answer month = Parse(c.ReadAnswer());
  EXPECT_EQ(month.status, 200);
  EXPECT_EQ(Field(month.head, "Transfer-Encoding"), "chunked");  // 40 events pass 2048 bytes
}

TEST_F(ServiceTest, OptionsStarAndRawErrorsAreNotLogged) {
  EXPECT_EQ(Parse(Exchange(server_.port(), "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n")).status, 200);
  EXPECT_EQ(
      Exchange(server_.port(), "POST /create_event HTTP/1.1\r\n\r\n"),
      "HTTP/1.1 400 Bad Request: missing required Host header\r\nContent-Type: text/plain; "
      "charset=utf-8\r\nConnection: close\r\n\r\n400 Bad Request: missing required Host header");
  // Absence can't be waited for, so a last request that is logged marks the point up to which the
  // log is complete.
  Exchange(server_.port(), Post("/marker", ""));
  ExpectLogged("method=POST path=/marker status=404");
  const std::string log = server_.process().Stderr();
  EXPECT_EQ(log.find("OPTIONS"), std::string::npos) << log;
  EXPECT_EQ(Lines(log).size(), 2u) << log;  // the start-up line and the marker
}

}  // namespace
}  // namespace e2e
