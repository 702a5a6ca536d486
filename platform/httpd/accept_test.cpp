// The engine's accept loop when the process has no descriptor left: each failed accept is
// logged with the pause before the next try, and the connection is served once one is free.
// POSIX only: it lowers RLIMIT_NOFILE, which Windows does not have.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/httpd/httpd.h"
#include "tests/support/raw_client.h"

namespace httpd {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using raw_client::Client;

TEST(ServerAccept, OutOfDescriptorsIsLoggedAndRetried) {
  std::mutex mu;
  std::vector<std::string> lines;
  EngineOptions o{"127.0.0.1:0",
                  [&](std::string_view line) {
                    std::lock_guard<std::mutex> lock(mu);
                    lines.emplace_back(line);
                  },
                  1};
  Engine server(std::move(o), [](ResponseWriter& w, Request&) -> asio::awaitable<void> {
    w.Write("ok");
    co_return;
  });
  std::thread t([&] { server.Start(); });
  const auto until = Clock::now() + 5s;
  while (server.port() == 0 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_NE(server.port(), 0);

  Client warm(server.port());
  warm.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_NE(warm.ReadAnswer().find("ok"), std::string::npos);

  // The client's socket is made first; then no descriptor is left for the server to accept
  // the connection with.
  std::unique_ptr<Client> client;
  std::vector<int> fillers;
  rlimit old{};
  getrlimit(RLIMIT_NOFILE, &old);
  {
    const int probe = ::dup(0);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(probe) + 2;
    ::close(probe);
    client = std::make_unique<Client>(0);  // a socket, connected below
    setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);
  }
  client->Connect(server.port());
  auto logged = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return lines.size();
  };
  while (logged() < 3 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  setrlimit(RLIMIT_NOFILE, &old);
  for (int fd : fillers) ::close(fd);

  client->Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string answer = client->ReadAnswer();
  EXPECT_NE(answer.find("\r\n\r\nok"), std::string::npos) << answer;
  client.reset();
  {
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_GE(lines.size(), 3u);
    const std::string prefix =
        "http: Accept error: accept tcp 127.0.0.1:" + std::to_string(server.port()) +
        ": accept4: too many open files; retrying in ";
    EXPECT_EQ(lines[0], prefix + "5ms");
    EXPECT_EQ(lines[1], prefix + "10ms");
    EXPECT_EQ(lines[2], prefix + "20ms");
  }
  EXPECT_TRUE(server.Stop(Clock::now() + 1s).ok());
  t.join();
}

}  // namespace
}  // namespace httpd
