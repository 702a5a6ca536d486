// What the endpoints cost the heap, counted by the test binary's own operator new: decoding a
// large form, query or JSON body peaks in proportion to what was sent, and nothing the
// endpoint grew stays behind (scratch buffers a thread keeps included).
#include <gtest/gtest.h>

#include <string>

#include "internal/http/handler_fixture.h"
#include "tests/support/live_bytes.h"

namespace http {
namespace {

using testing::FakeRequest;

constexpr std::size_t kMiB = 1 << 20;
constexpr std::string_view kForm = "application/x-www-form-urlencoded";

using Endpoint = asio::awaitable<void> (Handlers::*)(httpd::ResponseWriter&, httpd::Request&) const;

// Repeats `unit` up to about `size` bytes, then appends `tail`.
std::string Filled(std::string_view unit, std::size_t size, std::string_view tail) {
  std::string s;
  s.reserve(size + tail.size());
  while (s.size() + unit.size() <= size) s += unit;
  return s + std::string(tail);
}

TEST(Retention, LargeInputsPeakInProportionAndLeaveNothing) {
  if (!live_bytes::Counting()) GTEST_SKIP() << "allocations are not counted under sanitizers";
  const auto handlers = NewHandler(calendar::NewService());
  // An event with a long title, so that the day's answer outgrows the kept answer buffer.
  const std::string title(100000, 't');
  const FakeRequest create{"POST", "/create_event", "",
                           R"({"user_id":1,"date":"2024-01-01","title":")" + title + "\"}"};
  ASSERT_EQ(create.Run(*handlers, &Handlers::CreateEvent).status, 200);
  struct Case {
    const char* name;
    FakeRequest request;
    Endpoint endpoint;
    int wantStatus;
  };
  const std::string pairs = Filled("a=&", 9 * kMiB, "");
  const Case kCases[] = {
      {"form of tiny pairs",
       {"POST", "/create_event", std::string(kForm), pairs + "user_id=2&date=2024-01-01&title=x",
        16384},
       &Handlers::CreateEvent,
       200},
      {"update form of tiny pairs",
       {"POST", "/update_event", std::string(kForm), pairs + "id=2&title=y", 16384},
       &Handlers::UpdateEvent,
       200},
      {"delete form of tiny pairs",
       {"POST", "/delete_event", std::string(kForm), pairs + "id=2", 16384},
       &Handlers::DeleteEvent,
       200},
      {"query of tiny escaped pairs",
       {"POST", "/events_for_day?" + Filled("%61=&", kMiB, "user_id=1&date=2024-01-01"), "", ""},
       &Handlers::EventsForDay,
       200},
      {"JSON of many small values",
       {"POST", "/create_event", "application/json",
        Filled("0,", 9 * kMiB, R"(0],"user_id":3,"date":"2024-01-01","title":"z"})")
            .insert(0, R"({"pad":[)"),
        16384},
       &Handlers::CreateEvent,
       200},
      // Some 17 600 parts, past MultipartForm::kMaxParts: the form is refused, so no id is read
      // and the answer is 400 "invalid event id". The row is about what the refused form gives
      // back.
      {"multipart delete of many tiny parts",
       {"POST", "/delete_event", "multipart/form-data; boundary=b",
        Filled("--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n\r\n", 900000,
               "--b\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\n3\r\n--b--\r\n"),
        16384},
       &Handlers::DeleteEvent,
       400},
      {"answer larger than the kept buffer",
       {"POST", "/events_for_day?user_id=1&date=2024-01-01", "", ""},
       &Handlers::EventsForDay,
       200},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::size_t sent = c.request.body.size() + c.request.target.size();
    const std::size_t before = live_bytes::Live();
    live_bytes::ResetPeak();
    {
      const testing::Answer got = c.request.Run(*handlers, c.endpoint);
      EXPECT_EQ(got.status, c.wantStatus) << got.body.substr(0, 200);
    }
    // The fixture copies the body into its reader once; the decoding may take as much again.
    EXPECT_LE(live_bytes::Peak() - before, 2 * sent + 4 * kMiB);
    // What the store keeps of a new event is small here; everything else is given back.
    EXPECT_LE(live_bytes::Live() - std::min(before, live_bytes::Live()), 4096u);
  }
}

}  // namespace
}  // namespace http
