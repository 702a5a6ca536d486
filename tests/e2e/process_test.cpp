// The process as its console readers see it: the command line, a failed listen, the start-up
// line, standard streams that are closed or lose their reader, and the graceful stop on a
// signal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <vector>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kStamp = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";

std::string Usage() {
  return "Usage of " + ServerName() + ":\n  -port int\n    \tHTTP server port (default 8080)\n";
}

TEST(CommandLine, RefusesBadArgumentsWithUsage) {
  struct Case {
    std::vector<std::string> args;
    int wantStatus;
    std::string wantStderr;
  };
  const Case kCases[] = {
      {{"-port", "abc"}, 2, "invalid value \"abc\" for flag -port: parse error\n" + Usage()},
      {{"-port=99999999999999999999"},
       2,
       "invalid value \"99999999999999999999\" for flag -port: value out of range\n" + Usage()},
      {{"-port"}, 2, "flag needs an argument: -port\n" + Usage()},
      {{"-Port=1"}, 2, "flag provided but not defined: -Port\n" + Usage()},
      {{"---port=1"}, 2, "bad flag syntax: ---port=1\n" + Usage()},
      {{"-h"}, 0, Usage()},
      {{"--help", "-port", "abc"}, 0, Usage()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    Process p(ServerBinary(), c.args);
    EXPECT_EQ(p.Wait(milliseconds(10000)), c.wantStatus);
    EXPECT_EQ(p.Stderr(), c.wantStderr);
    EXPECT_EQ(p.Stdout(), "");
  }
}

TEST(CommandLine, StrayArgumentEndsOptionsAndHexPortsWork) {
  const std::uint16_t port = FreePort();
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", port);
  // "-port 1" after the stray argument is ignored; the hexadecimal port before it counts.
  Process p(ServerBinary(), {"-port", hex, "extra", "-port", "1"});
  ASSERT_TRUE(p.WaitForStderr("starting server on :" + std::to_string(port) + "\n", seconds(10)))
      << p.Stderr();
  std::string answer;
  for (int i = 0; i < 200 && answer.empty(); ++i) {
    answer = Exchange(port, "POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    if (answer.empty()) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(Parse(answer).status, 404);
  p.Signal(StopSignal());
  EXPECT_EQ(p.Wait(milliseconds(10000)), 0) << p.Stderr();
}

TEST(Listen, FailureEndsTheProcessWithTwoLines) {
  // Hold a port the way another server would.
  const int holder = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_any;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string busy = std::to_string(ntohs(addr.sin6_port));

  struct Case {
    std::string port;
    std::string wantError;
  };
  const Case kCases[] = {
      {busy, "listen tcp :" + busy + ": bind: Address already in use"},
      {"70000", "listen tcp: address 70000: invalid port"},
      {"-1", "listen tcp: address -1: invalid port"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.port);
    Process p(ServerBinary(), {"-port", c.port});
    EXPECT_EQ(p.Wait(milliseconds(10000)), 1);
    const std::regex want(kStamp + "starting server on :" + c.port + "\n" + "ERROR: " + kStamp +
                          R"(main\.cpp:\d+: )" + "Server failed to start: " + c.wantError + "\n");
    EXPECT_TRUE(std::regex_match(p.Stderr(), want)) << p.Stderr();
    EXPECT_EQ(p.Stdout(), "");
  }
  ::close(holder);
}

std::string ShutdownLines() {
  return "INFO: " + kStamp + R"(main\.cpp:\d+: Shutting down server\.\.\.)" + "\n" +
         "INFO: " + kStamp + R"(main\.cpp:\d+: Server exited)" + "\n";
}

TEST(DescriptorLimit, ServesMoreConnectionsThanTheSoftLimitAtStart) {
  // A service manager may start the process with a low soft limit and a higher hard one: the
  // process raises the soft limit, so that connections beyond it are served all the same.
  constexpr int kSoftLimit = 64;
  constexpr int kClients = 3 * kSoftLimit;
  Server server({.softDescriptorLimit = kSoftLimit});
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Client>(server.port()));
    ASSERT_TRUE(clients.back()->Send(Post("/nowhere", "")));
  }
  int answered = 0;
  // Past the first client left unanswered, the others would only wait as long.
  while (answered < kClients && Parse(clients[answered]->ReadAnswer()).status == 404) ++answered;
  EXPECT_EQ(answered, kClients);
}

TEST(Streams, ServesOnWhenTheErrorReaderExits) {
  // Every request's log line goes to standard error: once its reader has gone, each write there
  // fails, and the process must drop the line and serve on, with its store whole.
  Server server({.streams = Streams::kErrorUnread});
  server.process().CloseErrorReader();
  constexpr int kRequests = 1000;
  const std::string create =
      Post("/create_event", R"({"user_id":7,"date":"2024-01-15","title":"kept"})");
  Client c(server.port());
  int created = 0;
  while (created < kRequests && c.Send(create) && Parse(c.ReadAnswer()).status == 200) ++created;
  EXPECT_EQ(created, kRequests);
  const Answer day =
      Parse(Exchange(server.port(), Post("/events_for_day?user_id=7&date=2024-01-15", "")));
  int kept = 0;
  for (std::size_t at = 0; (at = day.body.find("\"title\":\"kept\"", at)) != std::string::npos;
       ++at) {
    ++kept;
  }
  EXPECT_EQ(kept, kRequests);
  server.process().Signal(StopSignal());
  EXPECT_EQ(server.process().Wait(milliseconds(10000)), 0);
  EXPECT_TRUE(std::regex_match(server.process().Stdout(), std::regex(ShutdownLines())))
      << server.process().Stdout();
}

TEST(Streams, ClosedAtStartAreOpenedOnDevNull) {
  if (UnderWine()) {
    GTEST_SKIP() << "POSIX-only: descriptors 0-2 are read in /proc; on Windows a missing "
                    "standard handle only means lines are dropped";
  }
  // Left closed, the standard descriptors would be taken by the first ones the server opens
  // (its event loop's, a client's socket), and log lines would go there.
  Server server({.streams = Streams::kClosed});
  Client c(server.port());
  ASSERT_TRUE(c.Send(Post("/nowhere", "")));
  EXPECT_EQ(Parse(c.ReadAnswer()).status, 404);
  for (const int fd : {0, 1, 2}) {
    SCOPED_TRACE(fd);
    const std::string link =
        "/proc/" + std::to_string(server.process().pid()) + "/fd/" + std::to_string(fd);
    char target[256] = {};
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    EXPECT_EQ(std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0), "/dev/null");
  }
  server.process().Signal(StopSignal());
  EXPECT_EQ(server.process().Wait(milliseconds(10000)), 0);
}

TEST(Stop, SignalWithNothingInFlightEndsAtOnce) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    if (signal == SIGTERM && UnderWine()) {
      GTEST_SKIP() << "SIGINT passed; SIGTERM is POSIX-only: Wine turns only SIGINT into a "
                      "console event";
    }
    Server server;
    EXPECT_EQ(server.process().Stdout(), "");
    server.process().Signal(signal);
    EXPECT_EQ(server.process().Wait(milliseconds(5000)), 0) << server.process().Stderr();
    EXPECT_TRUE(std::regex_match(server.process().Stdout(), std::regex(ShutdownLines())))
        << server.process().Stdout();
    EXPECT_TRUE(std::regex_match(
        server.process().Stderr(),
        std::regex(kStamp + "starting server on :" + std::to_string(server.port()) + "\n")))
        << server.process().Stderr();
  }
}

// A create whose body is still on its way holds a request in flight. It asks for "100
// Continue", which the server sends once the handler reads the body: from then on the request
// is in flight, however loaded the machine (a pause in its place was too short on a busy one).
constexpr std::string_view kSlowHead =
    "POST /create_event HTTP/1.1\r\nHost: x\r\nContent-Length: 49\r\n"
    "Expect: 100-continue\r\n\r\n";
constexpr std::string_view kSlowStart = "{\"user_id\":7,";
constexpr std::string_view kSlowRest = "\"date\":\"2024-01-15\",\"title\":\"late\"}";

// Sends the slow create's head, waits until the server reads its body, and sends the start.
void StartSlowCreate(Client& c) {
  ASSERT_TRUE(c.Send(kSlowHead));
  ASSERT_EQ(Parse(c.ReadAnswer()).status, 100);
  ASSERT_TRUE(c.Send(kSlowStart));
}

TEST(Stop, RequestInFlightFinishesWithConnectionClose) {
  Server server;
  Client idle(server.port());  // idle once its one request is answered
  idle.Send("POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  ASSERT_EQ(Parse(idle.ReadAnswer()).status, 404);
  Client busy(server.port());
  StartSlowCreate(busy);
  server.process().Signal(SIGINT);
  ASSERT_TRUE(idle.ClosedByPeer());  // idle connections go at once
  server.process().Signal(SIGINT);   // a second signal changes nothing
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_FALSE(server.process().Wait(milliseconds(0)).has_value());
  busy.Send(kSlowRest);
  const Answer a = Parse(busy.ReadAnswer());
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(Field(a.head, "Connection"), "close");
  EXPECT_EQ(a.body,
            "{\"result\":{\"id\":1,\"user_id\":7,\"date\":\"2024-01-15T00:00:00Z\",\"title\":"
            "\"late\"}}\n");
  EXPECT_EQ(server.process().Wait(milliseconds(5000)), 0) << server.process().Stderr();
  EXPECT_TRUE(std::regex_match(server.process().Stdout(), std::regex(ShutdownLines())))
      << server.process().Stdout();
  EXPECT_NE(server.process().Stderr().find("method=POST path=/create_event status=200"),
            std::string::npos);
}

TEST(Stop, DeadlinePassesWhenARequestNeverEnds) {
  Server server;
  Client busy(server.port());
  StartSlowCreate(busy);
  server.process().Signal(StopSignal());
  // The stop gives the request thirty seconds, then gives up on it.
  EXPECT_EQ(server.process().Wait(milliseconds(45000)), 0) << server.process().Stderr();
  const std::string want = "INFO: " + kStamp + R"(main\.cpp:\d+: Shutting down server\.\.\.)" +
                           "\nINFO: " + kStamp + R"(main\.cpp:\d+: Server exited)" + "\n";
  EXPECT_TRUE(std::regex_match(server.process().Stdout(), std::regex(want)))
      << server.process().Stdout();
  const std::string wantErr =
      kStamp + "starting server on :" + std::to_string(server.port()) + "\nERROR: " + kStamp +
      R"(main\.cpp:\d+: Server forced to shutdown: context deadline exceeded)" + "\n";
  EXPECT_TRUE(std::regex_match(server.process().Stderr(), std::regex(wantErr)))
      << server.process().Stderr();
}

}  // namespace
}  // namespace e2e
