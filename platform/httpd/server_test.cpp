// The engine over real loopback sockets: keep-alive, pipelining, bodies, 100-continue,
// draining, HTTP/1.0, the server's own answers, connections on several loops, graceful stop
// and listen failures. (Accept failures: accept_test.cpp.)
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/httpd/conn.h"
#include "platform/httpd/httpd.h"
#include "tests/support/raw_client.h"

namespace httpd {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::regex kDateLine(
    "Date: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n");

// The answer with its Date line replaced by "Date: D", so it can be compared whole.
std::string NoDate(const std::string& answer) {
  return std::regex_replace(answer, kDateLine, "Date: D\r\n",
                            std::regex_constants::format_first_only);
}

using raw_client::Client;
using raw_client::Field;

// Reads the whole body and answers with its size and its first and last bytes.
asio::awaitable<void> EchoBody(ResponseWriter& w, Request& r) {
  std::string body;
  std::vector<char> buf(100000);
  while (true) {
    const std::size_t n = co_await r.body->Read(std::span<char>(buf.data(), buf.size()));
    if (n == 0) break;
    body.append(buf.data(), n);
  }
  w.header().Set("X-Failed", r.body->failed() ? "1" : "0");
  w.Write(std::to_string(body.size()) + ":" + body.substr(0, 16) + ":" +
          body.substr(body.size() > 16 ? body.size() - 16 : 0));
}

asio::awaitable<void> Sleep(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

class ServerTest : public ::testing::Test {
 protected:
  void StartServer(Handler handler, unsigned threads = 2) {
    EngineOptions o;
    o.addr = "127.0.0.1:0";
    o.threads = threads;
    o.errorLog = [this](std::string_view line) {
      std::lock_guard<std::mutex> lock(reportsMu_);
      reports_.emplace_back(line);
    };
    server_ = std::make_unique<Engine>(std::move(o), std::move(handler));
    startThread_ = std::thread([this] { startResult_ = server_->Start(); });
    const auto until = Clock::now() + 5s;
    while (server_->port() == 0 && Clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_NE(server_->port(), 0);
  }

  // Counts the requests that reach the handler.
  void StartCounting() {
    StartServer([this](ResponseWriter& w, Request& r) -> asio::awaitable<void> {
      const int n = ++served_;
      w.Write(std::string(r.method) + " " + std::string(r.target) + " #" + std::to_string(n));
      co_return;
    });
  }

  EngineResult::Kind StopServer(Clock::duration grace = 2s) {
    const EngineResult stopped = server_->Stop(Clock::now() + grace);
    startThread_.join();
    return stopped.kind;
  }

  void TearDown() override {
    if (!server_) return;
    if (startThread_.joinable()) StopServer();
    server_.reset();
  }

  std::uint16_t port() const { return server_->port(); }

  // Waits until `n` requests have reached the handler (or a generous while, for a failure).
  void WaitUntilServed(int n) {
    const auto until = Clock::now() + 10s;
    while (served_ < n && Clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_GE(served_, n);
  }

  // The lines the server reported through its error log so far.
  std::vector<std::string> Reports() {
    std::lock_guard<std::mutex> lock(reportsMu_);
    return reports_;
  }

  std::unique_ptr<Engine> server_;
  std::thread startThread_;
  EngineResult startResult_{EngineResult::Kind::kFailed, "not returned"};
  std::atomic<int> served_{0};
  std::mutex reportsMu_;
  std::vector<std::string> reports_;  // guarded by reportsMu_
};

TEST_F(ServerTest, KeepAliveAndPipelining) {
  StartCounting();
  Client c(port());
  ASSERT_TRUE(c.connected());
  for (int i = 1; i <= 3; ++i) {
    c.Send("GET /k HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(
        NoDate(c.ReadAnswer()),
        "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 9\r\n\r\nGET /k #" + std::to_string(i));
  }
  // Three requests in one write, the last asking to close, and bytes after it left unread.
  c.Send(
      "GET /a HTTP/1.1\r\nHost: x\r\n\r\nPOST /b HTTP/1.1\r\nHost: x\r\nContent-Length: "
      "3\r\n\r\nxyzGET /c HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\nGET /d HTTP/1.1\r\n");
  EXPECT_NE(c.ReadAnswer().find("GET /a #4"), std::string::npos);
  EXPECT_NE(c.ReadAnswer().find("POST /b #5"), std::string::npos);
  EXPECT_EQ(
      NoDate(c.ReadAnswer()),
      "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 9\r\nConnection: close\r\n\r\nGET /c #6");
  EXPECT_TRUE(c.ClosedByPeer());
  EXPECT_EQ(served_, 6);
}

// After an answer, a kept-alive connection's next read may begin late, behind the loop's other
// work: whether the next request is there by then, comes later, or the peer ends the
// connection instead, each connection is served in order and ends cleanly.
TEST_F(ServerTest, NextRequestEarlyLateOrNever) {
  StartServer(
      [](ResponseWriter& w, Request& r) -> asio::awaitable<void> {
        w.Write(r.target);
        co_return;
      },
      1);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 8; ++i) clients.push_back(std::make_unique<Client>(port()));
  for (int round = 0; round < 20; ++round) {
    // All send at once, so that late reads find requests there; every fifth round waits first,
    // so that they find the sockets empty and wait for the reactor.
    if (round % 5 == 4) std::this_thread::sleep_for(5ms);
    for (std::size_t i = 0; i < clients.size(); ++i) {
      clients[i]->Send("GET /" + std::to_string(round) + "-" + std::to_string(i) +
                       " HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
      EXPECT_TRUE(clients[i]->ReadAnswer().ends_with("\r\n\r\n/" + std::to_string(round) + "-" +
                                                     std::to_string(i)))
          << round << " " << i;
    }
  }
  for (auto& c : clients) c->CloseWrite();
  for (auto& c : clients) EXPECT_TRUE(c->ClosedByPeer());
  EXPECT_TRUE(Reports().empty());
}

// An answer larger than the socket takes at once: what is sent without waiting and what the
// reactor sends later make up the whole answer, in order, and the connection goes on.
TEST_F(ServerTest, AnswerLargerThanTheSocketBuffer) {
  std::string big(8 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  StartServer([&big](ResponseWriter& w, Request& r) -> asio::awaitable<void> {
    w.header().Set("Content-Length", r.target == "/big" ? std::to_string(big.size()) : "2");
    w.Write(r.target == "/big" ? std::string_view(big) : "ok");
    co_return;
  });
  Client c(port());
  c.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(200ms);  // the server meanwhile fills the socket's buffers
  const std::string answer = c.ReadAnswer();
  ASSERT_GE(answer.size(), big.size());
  EXPECT_TRUE(answer.ends_with(big)) << answer.size();
  c.Send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(c.ReadAnswer().ends_with("\r\n\r\nok"));
}

TEST_F(ServerTest, HeadSentByteByByte) {
  StartCounting();
  Client c(port());
  for (char ch : std::string("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"))
    c.Send(std::string_view(&ch, 1));
  EXPECT_NE(c.ReadAnswer().find("GET /slow #1"), std::string::npos);
}

TEST_F(ServerTest, RequestBodies) {
  StartServer(EchoBody);
  const std::string big(1 << 20, 'q');
  std::string bigChunked;
  for (std::size_t i = 0; i < big.size(); i += 300000) {
    const std::size_t n = std::min<std::size_t>(300000, big.size() - i);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", n);
    bigChunked += std::string(size) + "\r\n" + big.substr(i, n) + "\r\n";
  }
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // sent one after another
    std::string wantBody;
    std::string wantFailed;
  };
  const Case kCases[] = {
      {"length",
       {"POST /e HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n", "he", "llo"},
       "5:hello:hello",
       "0"},
      {"big length",
       {"POST /e HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n", big},
       "1048576:" + big.substr(0, 16) + ":" + big.substr(0, 16),
       "0"},
      {"chunked",
       {"POST /e HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc",
        "\r\n2;x=y\r\nde\r", "\n0\r\nT: 1\r\n\r\n"},
       "5:abcde:abcde",
       "0"},
      {"big chunks",
       {"POST /e HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", bigChunked,
        "0\r\n\r\n"},
       "1048576:" + big.substr(0, 16) + ":" + big.substr(0, 16),
       "0"},
      {"head leaving little room",
       {"POST /e HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(800, 'p') +
        "\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nwxyz\r\n0\r\n\r\n"},
       "4:wxyz:wxyz",
       "0"},
      {"head filling a larger buffer",
       {"POST /e HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(4040, 'p') +
        "\r\nContent-Length: 4\r\n\r\nwxyz"},
       "4:wxyz:wxyz",
       "0"},
      {"bad chunk",
       {"POST /e HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nzz\r\n"},
       "3:abc:abc",
       "1"},
      {"trailer that is no field line",
       {"POST /e HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n"
        "nonsense\r\n\r\n"},
       "3:abc:abc",
       "1"},
      {"chunk size past 2^63",
       {"POST /e HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"
        "8000000000000000\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n"},
       "3:abc:abc",
       "1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Client client(port());
    for (const std::string& p : c.pieces) {
      client.Send(p);
      std::this_thread::sleep_for(2ms);
    }
    const std::string answer = client.ReadAnswer();
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), c.wantBody);
    EXPECT_EQ(Field(answer, "X-Failed"), c.wantFailed);
    if (c.wantFailed == "1") {
      EXPECT_EQ(Field(answer, "Connection"), "close");
      EXPECT_TRUE(client.ClosedByPeer());
    } else {
      client.Send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_NE(client.ReadAnswer().find("\r\n\r\n0::"), std::string::npos);
    }
  }
}

TEST_F(ServerTest, ContinueSentOnFirstRead) {
  StartServer(EchoBody);
  Client c(port());
  c.Send("POST /e HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  EXPECT_EQ(c.ReadAnswer(), "HTTP/1.1 100 Continue\r\n\r\n");
  c.Send("body");
  const std::string answer = c.ReadAnswer();
  EXPECT_NE(answer.find("\r\n\r\n4:body:body"), std::string::npos) << answer;
  EXPECT_EQ(Field(answer, "Connection"), "");
}

TEST_F(ServerTest, ContinueNeverReadCloses) {
  StartCounting();
  Client c(port());
  c.Send("POST /e HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  EXPECT_EQ(
      NoDate(c.ReadAnswer()),
      "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 10\r\nConnection: close\r\n\r\nPOST /e #1");
  EXPECT_TRUE(c.ClosedByPeer());
}

TEST_F(ServerTest, UnreadBodyDrainedOrClosed) {
  StartCounting();
  // A chunked body of `size` bytes in chunks of at most `chunk` bytes.
  auto chunked = [](std::size_t size, std::size_t chunk = 1000) {
    std::string s;
    for (std::size_t i = 0; i < size; i += chunk) {
      const std::size_t n = std::min(chunk, size - i);
      char line[24];
      std::snprintf(line, sizeof line, "%zx\r\n", n);
      s += line + std::string(n, 'c') + "\r\n";
    }
    return s + "0\r\n\r\n";
  };
  const std::string chunkedHead =
      "POST /u HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    bool reused;
  };
  const Case kCases[] = {
      {"small length",
       "POST /u HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'l'),
       true},
      {"just under the limit",
       "POST /u HTTP/1.1\r\nHost: x\r\nContent-Length: 262143\r\n\r\n" + std::string(262143, 'l'),
       true},
      {"at the limit",
       "POST /u HTTP/1.1\r\nHost: x\r\nContent-Length: 262144\r\n\r\n" + std::string(262144, 'l'),
       false},
      {"small chunked",
       "POST /u HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(100000), true},
      {"big chunked",
       "POST /u HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(300000),
       false},
      // Chunked bodies are counted to the byte, whatever the chunks' and the reads' sizes.
      {"chunked just under the limit, one chunk", chunkedHead + chunked(262143, 262143), true},
      {"chunked just under the limit, small chunks", chunkedHead + chunked(262143, 7), true},
      {"chunked at the limit, one chunk", chunkedHead + chunked(262144, 262144), false},
      {"chunked at the limit, small chunks", chunkedHead + chunked(262144, 1000), false},
      {"chunked one over the limit", chunkedHead + chunked(262145, 262145), false},
      {"big, HTTP/1.0 keep-alive",
       "POST /u HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 300000\r\n\r\n" +
           std::string(300000, 'l'),
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Client client(port());
    std::thread sender([&] { client.Send(c.request); });
    const std::string answer = client.ReadAnswer();
    EXPECT_NE(answer.find(" 200 OK\r\n"), std::string::npos) << answer;
    if (c.reused) {
      EXPECT_EQ(Field(answer, "Connection"), "");
      sender.join();
      client.Send("GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_NE(client.ReadAnswer().find("GET /next"), std::string::npos);
    } else {
      EXPECT_EQ(Field(answer, "Connection"), "close");
      EXPECT_TRUE(client.ClosedByPeer());
      sender.join();
    }
  }
}

TEST_F(ServerTest, Http10) {
  StartCounting();
  {
    // A transfer coding in an HTTP/1.0 message leaves its framing in doubt: the data after the
    // head must not be read as a next request, whatever keep-alive asked.
    Client c(port());
    c.Send(
        "POST /old HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
        "1a\r\nGET /smuggled HTTP/1.0\r\n\r\n\r\n0\r\n\r\n");
    EXPECT_EQ(NoDate(c.ReadAnswer()),
              "HTTP/1.0 200 OK\r\nDate: D\r\nContent-Length: 12\r\n\r\nPOST /old #1");
    EXPECT_TRUE(c.ClosedByPeer());
    served_ = 0;
  }
  {
    Client c(port());
    c.Send("GET /old HTTP/1.0\r\n\r\n");
    EXPECT_EQ(NoDate(c.ReadAnswer()),
              "HTTP/1.0 200 OK\r\nDate: D\r\nContent-Length: 11\r\n\r\nGET /old #1");
    EXPECT_TRUE(c.ClosedByPeer());
  }
  Client c(port());
  for (int i = 2; i <= 3; ++i) {
    c.Send("GET /old HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(NoDate(c.ReadAnswer()),
              "HTTP/1.0 200 OK\r\nDate: D\r\nContent-Length: 11\r\nConnection: "
              "keep-alive\r\n\r\nGET /old #" +
                  std::to_string(i));
  }
}

TEST_F(ServerTest, ServerOwnAnswers) {
  StartCounting();
  struct Case {
    const char* name;
    std::string request;
    std::string want;
    bool closes;
  };
  const std::string e = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
  const Case kCases[] = {
      {"OPTIONS *", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: D\r\n\r\n", false},
      {"OPTIONS * with a body", "OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: D\r\n\r\n", false},
      {"OPTIONS * with too big a body",
       "OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'o'),
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: D\r\nConnection: close\r\n\r\n", true},
      {"unknown expectation",
       "POST /x HTTP/1.1\r\nHost: x\r\nExpect: teapot\r\nContent-Length: 1\r\n\r\nx",
       "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nDate: D\r\nContent-Length: "
       "0\r\n\r\n",
       true},
      {"unknown expectation, HTTP/1.0", "POST /x HTTP/1.0\r\nExpect: teapot\r\n\r\n",
       "HTTP/1.0 417 Expectation Failed\r\nConnection: close\r\nDate: D\r\nContent-Length: "
       "0\r\n\r\n",
       true},
      {"missing Host", "GET / HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request: missing required Host header" + e +
           "400 Bad Request: missing required Host header",
       true},
      {"cut short", "GET / HTTP/1.1\r\nHost: x\r\n",
       "HTTP/1.1 400 Bad Request" + e + "400 Bad Request", true},
      {"too large", "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(1100000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large" + e + "431 Request Header Fields Too Large",
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Client client(port());
    std::thread sender([&] {
      client.Send(c.request);
      // The client ends its side in the middle of a head.
      if (std::string(c.name) == "cut short") client.CloseWrite();
    });
    sender.join();
    EXPECT_EQ(NoDate(client.ReadAnswer()), c.want);
    if (c.closes) {
      EXPECT_TRUE(client.ClosedByPeer());
    }
  }
  EXPECT_EQ(served_, 0);
}

TEST_F(ServerTest, HandlerExceptionClosesOnlyItsConnection) {
  StartServer([](ResponseWriter& w, Request& r) -> asio::awaitable<void> {
    if (r.rawPath == "/throw") throw std::runtime_error("boom");
    w.Write("fine");
    co_return;
  });
  Client bad(port());
  bad.Send("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(bad.ReadAnswer(), "");
  Client good(port());
  good.Send("GET /ok HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(good.ReadAnswer().find("\r\n\r\nfine"), std::string::npos);
  // The failure is reported once, with its text.
  EXPECT_EQ(Reports(), std::vector<std::string>{"http: handler failed, connection closed: boom"});
}

// A first status outside 100..999 can't be sent: the connection closes without an answer, and
// nothing is reported; a later status or body changes nothing.
TEST_F(ServerTest, StatusOutOfRangeClosesTheConnectionUnreported) {
  StartServer([](ResponseWriter& w, Request& r) -> asio::awaitable<void> {
    if (r.rawPath == "/bad") {
      w.WriteHeader(1000);
      w.WriteHeader(200);
      w.Write("dropped");
    } else {
      w.Write("fine");
    }
    co_return;
  });
  Client bad(port());
  bad.Send("GET /bad HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(bad.ReadAnswer(), "");
  EXPECT_TRUE(bad.ClosedByPeer());
  Client good(port());
  good.Send("GET /ok HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(good.ReadAnswer().find("\r\n\r\nfine"), std::string::npos);
  EXPECT_EQ(Reports(), std::vector<std::string>{});
}

TEST_F(ServerTest, StopClosesIdleConnectionsAtOnce) {
  StartCounting();
  Client idle(port());
  idle.Send("GET /i HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_NE(idle.ReadAnswer().find("#1"), std::string::npos);
  Client fresh(port());  // never sends a byte: not closed before 5 seconds
  std::this_thread::sleep_for(20ms);
  // The stop waits for `fresh` until its deadline; the idle connection goes before that.
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    EXPECT_EQ(server_->Stop(Clock::now() + 1s).kind, EngineResult::Kind::kDeadlineExceeded);
    stopped = true;
  });
  EXPECT_TRUE(idle.ClosedByPeer());
  EXPECT_FALSE(stopped);
  stopper.join();
  startThread_.join();
  EXPECT_TRUE(startResult_.ok()) << startResult_.error;
  Client late(port());
  EXPECT_FALSE(late.connected());
}

TEST_F(ServerTest, StopLetsRequestsInFlightFinish) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  StartServer([this, finished](ResponseWriter& w, Request&) -> asio::awaitable<void> {
    ++served_;
    co_await Sleep(300ms);
    *finished = true;
    w.Write("done");
  });
  Client c(port());
  c.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  WaitUntilServed(1);
  EXPECT_EQ(StopServer(5s), EngineResult::Kind::kOk);
  EXPECT_TRUE(*finished);  // the stop waited for the handler
  EXPECT_TRUE(startResult_.ok()) << startResult_.error;
  EXPECT_EQ(NoDate(c.ReadAnswer()),
            "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 4\r\nConnection: close\r\n\r\ndone");
  EXPECT_TRUE(c.ClosedByPeer());
}

TEST_F(ServerTest, StopGivesUpAtTheDeadline) {
  // The handler would answer long after the deadline; it never does, as nothing waits for it.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  StartServer([this, answered](ResponseWriter& w, Request&) -> asio::awaitable<void> {
    ++served_;
    co_await Sleep(60s);
    *answered = true;
    w.Write("late");
  });
  Client c(port());
  c.Send("GET /slower HTTP/1.1\r\nHost: x\r\n\r\n");
  WaitUntilServed(1);
  const auto start = Clock::now();
  EXPECT_EQ(StopServer(200ms), EngineResult::Kind::kDeadlineExceeded);
  EXPECT_GE(Clock::now() - start, 190ms);
  // Destroying the server doesn't wait for the handler either.
  server_.reset();
  EXPECT_FALSE(*answered);
}

// A connection accepted onto a loop that goes before it runs the connection's first step: the
// stop waits for it until then, and no longer.
TEST(ConnPlace, DroppedBeforeItsConnectionIsNotWaitedFor) {
  auto shared = std::make_shared<EngineShared>(0);
  const auto now = Clock::now();
  {
    asio::io_context loop;
    SpawnConnection(asio::ip::tcp::socket(loop), shared);
    EXPECT_EQ(shared->registry.CloseIdle(now), 1u);
  }  // the loop is destroyed with the connection's work never run
  EXPECT_EQ(shared->registry.CloseIdle(now), 0u);
}

// Each connection stays on one loop for its whole life: every request on it, one after another
// or pipelined, and its handler before and after a wait, run on one thread; connections are
// handed to the loops in turn, so that 8 of them use all 4.
TEST_F(ServerTest, ConnectionLivesOnOneLoop) {
  constexpr int kLoops = 4;
  StartServer(
      [](ResponseWriter& w, Request&) -> asio::awaitable<void> {
        const std::thread::id before = std::this_thread::get_id();
        co_await Sleep(1ms);
        const bool stayed = std::this_thread::get_id() == before;
        w.Write(stayed ? std::to_string(std::hash<std::thread::id>{}(before)) : "moved");
      },
      kLoops);
  auto body = [](const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); };
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 2 * kLoops; ++i) clients.push_back(std::make_unique<Client>(port()));
  std::set<std::string> loops;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(i);
    Client& c = *clients[i];
    std::vector<std::string> seen;
    for (int r = 0; r < 3; ++r) {
      c.Send("GET /one HTTP/1.1\r\nHost: x\r\n\r\n");
      seen.push_back(body(c.ReadAnswer()));
    }
    c.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n");
    seen.push_back(body(c.ReadAnswer()));
    seen.push_back(body(c.ReadAnswer()));
    for (const std::string& id : seen) EXPECT_EQ(id, seen[0]);
    EXPECT_NE(seen[0], "moved");
    loops.insert(seen[0]);
  }
  EXPECT_EQ(loops.size(), static_cast<std::size_t>(kLoops));
}

// With connections on every loop, a stop closes the idle ones at once, on whichever loop they
// are, and lets the answers in flight on every loop finish: none is lost.
TEST_F(ServerTest, StopAcrossLoops) {
  constexpr int kLoops = 4;
  auto finished = std::make_shared<std::atomic<int>>(0);
  StartServer(
      [this, finished](ResponseWriter& w, Request& r) -> asio::awaitable<void> {
        if (r.rawPath == "/slow") {
          ++served_;
          co_await Sleep(500ms);
          ++*finished;
        }
        w.Write("done");
      },
      kLoops);
  // The first kLoops connections go one to each loop and stay idle; the next kLoops, one to
  // each loop again, are busy when the stop begins.
  std::vector<std::unique_ptr<Client>> idle, busy;
  for (int i = 0; i < kLoops; ++i) {
    idle.push_back(std::make_unique<Client>(port()));
    idle.back()->Send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_NE(idle.back()->ReadAnswer().find("done"), std::string::npos);
  }
  for (int i = 0; i < kLoops; ++i) {
    busy.push_back(std::make_unique<Client>(port()));
    busy.back()->Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  WaitUntilServed(kLoops);
  EngineResult stopResult{EngineResult::Kind::kFailed, "not returned"};
  std::thread stopper([&] { stopResult = server_->Stop(Clock::now() + 5s); });
  for (std::unique_ptr<Client>& c : idle) EXPECT_TRUE(c->ClosedByPeer());
  EXPECT_LT(finished->load(), kLoops);  // the idle ones went before the busy ones ended
  for (std::unique_ptr<Client>& c : busy) {
    EXPECT_EQ(NoDate(c->ReadAnswer()),
              "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 4\r\nConnection: close\r\n\r\ndone");
    EXPECT_TRUE(c->ClosedByPeer());
  }
  stopper.join();
  EXPECT_TRUE(stopResult.ok()) << stopResult.error;
  EXPECT_EQ(finished->load(), kLoops);
  startThread_.join();
  EXPECT_TRUE(startResult_.ok()) << startResult_.error;
}

TEST(ServerListen, FailureTexts) {
  auto noop = [](ResponseWriter&, Request&) -> asio::awaitable<void> { co_return; };
  Engine first(EngineOptions{":0", nullptr, 1}, noop);
  EngineResult firstResult{EngineResult::Kind::kFailed, "not returned"};
  std::thread t([&] { firstResult = first.Start(); });
  const auto until = Clock::now() + 5s;
  while (first.port() == 0 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_NE(first.port(), 0);

  const std::string busy = ":" + std::to_string(first.port());
  struct Case {
    std::string addr;
    std::string want;
  };
#if defined(_WIN32)
  // A port that a socket holds with exclusive use is refused to the others as an access denied.
  const std::string busyText = "Permission denied";
#else
  const std::string busyText = "Address already in use";
#endif
  const Case kCases[] = {
      {busy, "listen tcp " + busy + ": bind: " + busyText},
      {":70000", "listen tcp: address 70000: invalid port"},
      {":-1", "listen tcp: address -1: invalid port"},
  };
  for (const Case& c : kCases) {
    Engine s(EngineOptions{c.addr, nullptr, 1}, noop);
    const EngineResult got = s.Start();
    EXPECT_EQ(got.kind, EngineResult::Kind::kFailed);
    EXPECT_EQ(got.error, c.want);
  }
  EXPECT_TRUE(first.Stop(Clock::now() + 1s).ok());
  t.join();
  EXPECT_TRUE(firstResult.ok()) << firstResult.error;
}

}  // namespace
}  // namespace httpd
