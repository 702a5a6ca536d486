// What a request costs the engine's heap, counted by the test binary's own operator new: the
// peak while it is served stays in proportion to what it sent, and an idle connection gives
// back what the request made it grow, whatever the request's shape.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "platform/httpd/httpd.h"
#include "platform/httpd/response.h"
#include "tests/support/live_bytes.h"
#include "tests/support/raw_client.h"

namespace httpd {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kKeptAllowance = 64 * 1024;

using raw_client::Client;

// Sends `request` on `client` and reads its answer, which ends in "ok" (the handler's body), into
// a buffer on the stack, so that reading costs the counted heap nothing. Returns the status code,
// or 0 when the connection failed.
int Exchange(Client& client, std::string_view request) {
  if (!client.Send(request)) return 0;
  char buf[4096];
  std::size_t have = 0;
  while (have < 4 || std::string_view(buf, have).find("\r\n\r\nok") == std::string_view::npos) {
    const std::size_t n = client.ReadSome(std::span<char>(buf + have, sizeof buf - have));
    if (n == 0 || have + n == sizeof buf) return 0;
    have += n;
  }
  return std::stoi(std::string(buf + 9, 3));
}

class RetentionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!live_bytes::Counting()) GTEST_SKIP() << "allocations are not counted under sanitizers";
    EngineOptions o;
    o.addr = "127.0.0.1:0";
    o.threads = 1;
    // Reads the body and a field, as a handler would, so that the field lines are walked.
    server_ = std::make_unique<Engine>(std::move(o),
                                       [](ResponseWriter& w, Request& r) { return Answer(w, r); });
    thread_ = std::thread([this] { server_->Start(); });
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (server_->port() == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_NE(server_->port(), 0);
  }
  void TearDown() override {
    if (!server_) return;
    server_->Stop(std::chrono::steady_clock::now() + 2s);
    thread_.join();
  }

  static asio::awaitable<void> Answer(ResponseWriter& w, Request& r) {
    std::array<char, 4096> scratch;
    for (;;) {
      // The await stands alone: g++ 12 miscompiles some awaits inside a loop's condition.
      const std::size_t n = co_await r.body->Read(scratch);
      if (n == 0) break;
    }
    w.header().Set("X-Seen", r.header.Get("X-Wanted").empty() ? "no" : "yes");
    w.Write("ok");
  }

  std::uint16_t port() const { return server_->port(); }

  std::unique_ptr<Engine> server_;
  std::thread thread_;
};

// A small request after the one measured: once its answer is in, the connection has finished
// with the one before and waits for the next, as an idle connection does.
const std::string kSmall = "GET /small HTTP/1.1\r\nHost: x\r\n\r\n";

std::string HeadWith(std::string target, std::string fields) {
  return "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n";
}

TEST_F(RetentionTest, IdleConnectionGivesBackWhatARequestGrew) {
  std::string tinyFields;
  while (tinyFields.size() < kMiB - 1000) tinyFields += "a:\r\n";
  tinyFields += "X-Wanted: 1\r\n";
  struct Case {
    const char* name;
    std::string request;
  };
  const Case kCases[] = {
      {"1 MiB head of tiny fields", HeadWith("/f", tinyFields)},
      {"one 1 MiB field value", HeadWith("/v", "X-Big: " + std::string(kMiB - 100, 'v') + "\r\n")},
      {"1 MiB query", HeadWith("/q?" + std::string(kMiB - 100, 'q'), "")},
      {"1 MiB path of tiny segments", HeadWith(
                                          [] {
                                            std::string p;
                                            while (p.size() < kMiB - 100) p += "/%61";
                                            return p;
                                          }(),
                                          "")},
      {"1 MiB body",
       "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n" + std::string(kMiB, 'b')},
  };
  Client client(port());
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(Exchange(client, kSmall), 200);
  ASSERT_EQ(Exchange(client, kSmall), 200);
  const std::size_t idle = live_bytes::Live();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    live_bytes::ResetPeak();
    const std::size_t before = live_bytes::Live();
    ASSERT_EQ(Exchange(client, c.request), 200);
    const std::size_t peak = live_bytes::Peak() - before;
    EXPECT_LE(peak, 2 * c.request.size() + 4 * kMiB);
    ASSERT_EQ(Exchange(client, kSmall), 200);
    const std::size_t kept = live_bytes::Live() - std::min(live_bytes::Live(), idle);
    EXPECT_LE(kept, kKeptAllowance) << "peak " << peak;
  }
}

// Many fields cost the head almost nothing beyond its bytes: nothing is listed per field.
TEST_F(RetentionTest, FieldsAreNotListed) {
  std::string fields;
  for (int i = 0; i < 100000; ++i) fields += "a:\r\n";
  const std::string request = HeadWith("/f", fields);
  Client client(port());
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(Exchange(client, kSmall), 200);
  live_bytes::ResetPeak();
  const std::size_t before = live_bytes::Live();
  ASSERT_EQ(Exchange(client, request), 200);
  // The connection's buffer, grown by doubling, is most of it: at most twice the head.
  EXPECT_LE(live_bytes::Peak() - before, 2 * request.size() + 64 * 1024);
}

// An answer's many fields, set by the handler, are not kept once the connection goes idle.
TEST(AnswerRetention, TrimGivesBackTheFieldsOfALongHeader) {
  if (!live_bytes::Counting()) GTEST_SKIP() << "allocations are not counted under sanitizers";
  ResponseBuffer resp;
  const auto serve = [&resp](int fields) {
    resp.Reset(false);
    for (int i = 0; i < fields; ++i) resp.header().Add("X-Field", "v");
    resp.Write("ok");
    resp.Settle(AnswerContext{});
    resp.Finish("Thu, 17 Dec 2026 00:00:00 GMT");
    resp.Trim();
  };
  serve(1);
  const std::size_t idle = live_bytes::Live();
  serve(20000);
  EXPECT_LE(live_bytes::Live() - std::min(live_bytes::Live(), idle), kKeptAllowance);
}

}  // namespace
}  // namespace httpd
