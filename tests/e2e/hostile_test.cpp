// Malformed and request-smuggling shapes, slow and stalled clients: each gets a well-formed
// answer or a clean close, and the server goes on serving everyone else.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

using std::chrono::milliseconds;
using namespace std::string_literals;

const std::string kCreate =
    Post("/create_event", R"({"user_id":1,"date":"2024-01-15","title":"x"})");

class HostileTest : public ::testing::Test {
 protected:
  void ExpectStillServing() {
    const Answer a = Parse(Exchange(server_.port(), kCreate));
    EXPECT_EQ(a.status, 200) << a.head;
  }
  Server server_;
};

bool WellFormed(const std::string& answer) {
  static const std::regex kStatusLine("HTTP/1\\.[01] [1-5]\\d\\d [^\r\n]*\r\n[\\s\\S]*");
  return std::regex_match(answer, kStatusLine) && answer.find("\r\n\r\n") != std::string::npos;
}

TEST_F(HostileTest, MalformedRequestsGetAnAnswerOrAClose) {
  struct Case {
    const char* name;
    std::string request;
    int wantStatus;  // 0: a clean close without an answer is fine too
  };
  const Case kCases[] = {
      {"conflicting lengths",
       "POST /create_event HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: "
       "6\r\n\r\nhello!",
       400},
      {"length with a sign",
       "POST /create_event HTTP/1.1\r\nHost: x\r\nContent-Length: +5\r\n\r\nhello", 400},
      {"negative length", "POST /create_event HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n",
       400},
      {"length beyond 64 bits",
       "POST /create_event HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999\r\n\r\n",
       400},
      {"length and chunked",
       "POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: "
       "chunked\r\n\r\n0\r\n\r\n",
       404},
      {"bad chunk size",
       "POST /create_event HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
       "chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n",
       0},
      {"chunk size beyond 64 bits",
       "POST /create_event HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
       "chunked\r\n\r\nfffffffffffffffffffff\r\n",
       0},
      {"gzip encoding",
       "POST /create_event HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"two encodings",
       "POST /create_event HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
       "chunked\r\n\r\n",
       501},
      {"bare line feeds", "POST /nowhere HTTP/1.1\nHost: x\nContent-Length: 0\n\n", 404},
      {"lone carriage return", "POST /nowhere HTTP/1.1\rHost: x\r\n\r\n", 400},
      {"NUL in a value", "POST /x HTTP/1.1\r\nHost: x\r\nX-A: a\0b\r\n\r\n"s, 400},
      {"NUL in the request line", "POST /x\0 HTTP/1.1\r\nHost: x\r\n\r\n"s, 400},
      {"obs-fold", "POST /x HTTP/1.1\r\nHost: x\r\nX-A: a\r\n  b\r\n\r\n", 400},
      {"blank before the colon", "POST /x HTTP/1.1\r\nHost : x\r\n\r\n", 400},
      {"no colon", "POST /x HTTP/1.1\r\nHost: x\r\nnonsense\r\n\r\n", 400},
      {"two hosts", "POST /x HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"bad host", "POST /x HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
      {"no host", "POST /x HTTP/1.1\r\n\r\n", 400},
      {"HTTP/2", "POST /x HTTP/2.0\r\nHost: x\r\n\r\n", 505},
      {"no version", "POST /x\r\nHost: x\r\n\r\n", 400},
      {"garbage", "\x01\x02\x03\r\n\r\n", 400},
      {"bad escape in the target", "POST /%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"unknown expectation",
       "POST /create_event HTTP/1.1\r\nHost: x\r\nExpect: teapot\r\nContent-Length: 1\r\n\r\nx",
       417},
      {"oversized head",
       "POST /x HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1100000, 'a') + "\r\n\r\n", 431},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Client client(server_.port());
    client.Send(c.request);
    const std::string answer = client.ReadAnswer();
    if (c.wantStatus != 0 || !answer.empty()) {
      EXPECT_TRUE(WellFormed(answer)) << answer.substr(0, 200);
    }
    if (c.wantStatus != 0) {
      EXPECT_EQ(Parse(answer).status, c.wantStatus) << answer.substr(0, 200);
    }
    ExpectStillServing();
  }
}

TEST_F(HostileTest, SmuggledRequestAfterAChunkedBodyIsNotServed) {
  // The length says 4, the chunked body ends at once: what follows must not be read as a
  // request on this connection, since the connection closes after the answer.
  Client client(server_.port());
  client.Send(
      "POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n"
      "0\r\n\r\n" +
      kCreate);
  const Answer first = Parse(client.ReadAnswer());
  EXPECT_EQ(first.status, 404);
  EXPECT_EQ(Field(first.head, "Connection"), "close");
  EXPECT_EQ(client.ReadAnswer(), "");
  // Nothing was created by the smuggled request: the next event is the first.
  const Answer a = Parse(Exchange(server_.port(), kCreate));
  EXPECT_NE(a.body.find("\"id\":1,"), std::string::npos) << a.body;
}

TEST_F(HostileTest, LengthPast64BitsSmugglesNothing) {
  // A reader that wraps at 2^64 takes these lengths for 0 and 3, and then serves what the client
  // declared as the body as a request of its own.
  for (const char* length : {"18446744073709551616", "18446744073709551619"}) {
    SCOPED_TRACE(length);
    Client client(server_.port());
    client.Send(
        "POST /create_event HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
        "Content-Length: "s +
        length + "\r\n\r\nGET /nope HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.ReadAnswer(),
              "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Connection: close\r\n\r\n400 Bad Request");
    EXPECT_TRUE(client.ClosedByPeer());
    EXPECT_EQ(client.ReadAnswer(), "");  // no answer to the GET came before the close
  }
  // The server logged no request: neither the create nor the GET reached a route.
  EXPECT_EQ(server_.process().Stderr().find("method="), std::string::npos)
      << server_.process().Stderr();
}

TEST_F(HostileTest, HeadSentByteByByteIsServed) {
  Client client(server_.port());
  for (char c : kCreate) {
    client.Send(std::string_view(&c, 1));
  }
  EXPECT_EQ(Parse(client.ReadAnswer()).status, 200);
}

TEST_F(HostileTest, StalledClientHoldsOnlyItsOwnConnection) {
  Client stalledHead(server_.port());
  stalledHead.Send("POST /create_event HTTP/1.1\r\nHost: x\r\n");
  Client stalledBody(server_.port());
  stalledBody.Send(
      "POST /create_event HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"user_id\":");
  // Each answer comes or the client's read gives up: no stalled connection holds the others.
  for (int i = 0; i < 20; ++i) ExpectStillServing();
}

TEST_F(HostileTest, CrowdOfLargeHeadsWaitsAndIsAllServed) {
  // More clients with a head near the size limit than the server's memory budget holds at
  // once (it holds 256 MiB at most): those past it wait, unread, while everyday requests go on,
  // and once every head is complete every one of them is answered.
  constexpr int kClients = 300;
  const std::string head =
      "POST /events_for_day?user_id=1&date=2024-01-15 HTTP/1.1\r\nHost: x\r\n"
      "X-Pad: " +
      std::string(1 << 20, 'p') + "\r\n";
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<Client>(server_.port()));
  // A waiting head is not read, so its sender may block: each sends from a thread of its own,
  // and ends its head once the everyday request has been answered.
  std::atomic<bool> complete{false};
  std::vector<std::thread> senders;
  for (auto& c : clients) {
    senders.emplace_back([&c, &head, &complete] {
      c->Send(head);
      while (!complete.load()) std::this_thread::sleep_for(milliseconds(1));
      c->Send("\r\n");
    });
  }
  ExpectStillServing();
  complete = true;
  for (std::thread& t : senders) t.join();
  int answered = 0;
  for (auto& c : clients) answered += Parse(c->ReadAnswer()).status == 200;
  EXPECT_EQ(answered, kClients);
}

}  // namespace
}  // namespace e2e
