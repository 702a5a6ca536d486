/*
 * Runs the endpoints on FakeRequest values over a real event store and compares status, body and
 * content type with expected answers, so the exact bytes of the JSON are under test. The create
 * table gives each row an empty store, the update and delete tables run in order over one store,
 * and the period queries read a store filled beforehand. The other tests call the writers
 * directly, holding AppendPeriodAnswer against AppendResponse as the reference and checking its
 * size bound, its limit and the mapping of store errors. A new store numbers its events from 1, so
 * adding or moving a creation shifts the ids that later expectations name.
 */
#include "internal/http/handlers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "internal/http/handler_fixture.h"

namespace http {
namespace {

using testing::Answer;
using testing::FakeRequest;

// The bare media type, without parameters. CreateEvent takes a body as a form for this exact text,
// while DeleteEvent also accepts it in other letter case and with parameters, so rows append those
// to it where the difference matters.
constexpr std::string_view kForm = "application/x-www-form-urlencoded";
// The answer for the first event of a fresh store, hence id 1. The day given as 2024-01-15 comes
// back as midnight UTC, and the line feed is part of the body.
constexpr std::string_view kDentist =
    "{\"result\":{\"id\":1,\"user_id\":7,\"date\":\"2024-01-15T00:00:00Z\",\"title\":\"Dentist\"}}"
    "\n";

// One table row: a request and the complete answer it must get. The name goes into the failure
// trace, since the rows of a table share the same assertion lines.
struct Case {
  const char* name;
  // Filled in the order method, target with its query, content type, body; a fifth value, where
  // given, is the size of the pieces in which the body arrives.
  FakeRequest request;
  int wantStatus;
  // The whole body, closing line feed included, because it is compared for equality.
  std::string wantBody;
};

// Uses EXPECT rather than ASSERT, so one bad row reports its status, body and content type
// together and the rows after it still run. The content type is the same for errors as for
// results.
void ExpectAnswer(const Case& c, const Answer& got) {
  EXPECT_EQ(got.status, c.wantStatus);
  EXPECT_EQ(got.body, c.wantBody);
  EXPECT_EQ(got.contentType, "application/json");
}

// Builds an error body around text that must already be escaped for JSON, since nothing is escaped
// here. A message holding quotes is therefore passed with backslashes: invalid URL escape \"%zz\"
// goes into the body exactly so.
std::string Error(std::string_view escapedText) {
  return "{\"error\":\"" + std::string(escapedText) + "\"}\n";
}

// Covers both body formats, JSON and form, and the order in which faults are found: syntax and
// kind errors come from decoding, while a missing owner or title and an impossible date are
// refused after it.
TEST(CreateEvent, DecodesBodiesIntoANewEvent) {
  // The value alone is 10 MiB (10 * 1024 * 1024 bytes) and the key adds six bytes, so the body is
  // 10485766 bytes long. The form reader must refuse it by size rather than create an event with a
  // huge title.
  const std::string tooLarge = "title=" + std::string(10485760, 'a');
  // An owner in a form that overflows becomes the largest 64-bit integer, even with a letter after
  // the digits: 9223372036854775808x gives 9223372036854775807, whereas abc is invalid input. Body
  // values win over query values of the same key, but a bad escape in the query fails the request
  // even when the body alone would do.
  const Case kCases[] = {
      {"json",
       {"POST", "/create_event", "", R"({"user_id":7,"date":"2024-01-15","title":"Dentist"})"},
       200,
       std::string(kDentist)},
      {"form",
       {"POST", "/create_event", std::string(kForm), "user_id=7&date=2024-01-15&title=Dentist"},
       200,
       std::string(kDentist)},
      {"form type with a charset is read as JSON",
       {"POST", "/create_event", std::string(kForm) + "; charset=utf-8",
        "user_id=7&date=2024-01-15&title=Dentist"},
       400,
       Error("invalid character 'u' looking for beginning of value")},
      {"key in other letter case, unknown key, text after the value",
       {"POST", "/create_event", "application/json",
        R"({"USER_ID":7,"color":"red","date":"2024-01-15","title":"Dentist"} and more)"},
       200,
       std::string(kDentist)},
      {"empty body", {"POST", "/create_event", "", ""}, 400, Error("EOF")},
      {"blank body", {"POST", "/create_event", "", " \r\n\t"}, 400, Error("EOF")},
      {"truncated body",
       {"POST", "/create_event", "", R"({"user_id":7)"},
       400,
       Error("unexpected EOF")},
      {"null body", {"POST", "/create_event", "", "null"}, 400, Error("invalid input")},
      {"form owner not a number",
       {"POST", "/create_event", std::string(kForm), "user_id=abc&date=2024-01-15&title=x"},
       400,
       Error("invalid input")},
      {"form owner beyond 64 bits",
       {"POST", "/create_event", std::string(kForm),
        "user_id=99999999999999999999&date=2024-01-15&title=x"},
       200,
       "{\"result\":{\"id\":1,\"user_id\":9223372036854775807,\"date\":\"2024-01-15T00:00:00Z\","
       "\"title\":\"x\"}}\n"},
      {"form owner at 2^63 with text after the digits",
       {"POST", "/create_event", std::string(kForm),
        "user_id=9223372036854775808x&date=2024-01-15&title=x"},
       200,
       "{\"result\":{\"id\":1,\"user_id\":9223372036854775807,\"date\":\"2024-01-15T00:00:00Z\","
       "\"title\":\"x\"}}\n"},
      {"form owner from the query at 2^63 with text after the digits",
       {"POST", "/create_event?user_id=9223372036854775808x", std::string(kForm),
        "date=2024-01-15&title=x"},
       200,
       "{\"result\":{\"id\":1,\"user_id\":9223372036854775807,\"date\":\"2024-01-15T00:00:00Z\","
       "\"title\":\"x\"}}\n"},
      {"date from the query",
       {"POST", "/create_event?date=2024-01-15", std::string(kForm), "user_id=7&title=Dentist"},
       200,
       std::string(kDentist)},
      {"body date wins over the query",
       {"POST", "/create_event?date=2023-05-05", std::string(kForm),
        "user_id=7&date=2024-01-15&title=Dentist"},
       200,
       std::string(kDentist)},
      {"html characters in the title",
       {"POST", "/create_event", "", R"({"user_id":7,"date":"2024-01-15","title":"<b>&"})"},
       200,
       "{\"result\":{\"id\":1,\"user_id\":7,\"date\":\"2024-01-15T00:00:00Z\",\"title\":"
       "\"\\u003cb\\u003e\\u0026\"}}\n"},
      {"syntax error at <",
       {"POST", "/create_event", "", "<b>"},
       400,
       Error("invalid character '\\u003c' looking for beginning of value")},
      {"wrong kind",
       {"POST", "/create_event", "", R"({"user_id":"7","date":"2024-01-15","title":"x"})"},
       400,
       Error("json: cannot unmarshal string into field CreateEventRequest.user_id of type int64")},
      {"no owner",
       {"POST", "/create_event", "", R"({"date":"2024-01-15","title":"x"})"},
       400,
       Error("invalid input")},
      {"no title",
       {"POST", "/create_event", "", R"({"user_id":7,"date":"2024-01-15"})"},
       400,
       Error("invalid input")},
      {"February 30",
       {"POST", "/create_event", "", R"({"user_id":7,"date":"2024-02-30","title":"x"})"},
       400,
       Error("invalid date")},
      {"RFC 3339 date is no input form",
       {"POST", "/create_event", "", R"({"user_id":7,"date":"2024-01-15T00:00:00Z","title":"x"})"},
       400,
       Error("invalid date")},
      {"semicolon in the form",
       {"POST", "/create_event", std::string(kForm), "user_id=7;date=2024-01-15&title=x"},
       400,
       Error("invalid semicolon separator in query")},
      {"bad escape in the form",
       {"POST", "/create_event", std::string(kForm), "user_id=7&date=2024-01-15&title=%zz"},
       400,
       Error("invalid URL escape \\\"%zz\\\"")},
      {"bad escape in the query although the body is clean",
       {"POST", "/create_event?x=%4", std::string(kForm), "user_id=7&date=2024-01-15&title=x"},
       400,
       Error("invalid URL escape \\\"%4\\\"")},
      {"form body too large",
       {"POST", "/create_event", std::string(kForm), tooLarge},
       400,
       Error("http: POST too large")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new store for each row, so that a successful creation yields id 1 whatever the rows before
    // it did.
    const auto handlers = NewHandler(calendar::NewService());
    ExpectAnswer(c, c.request.Run(*handlers, &Handlers::CreateEvent));
  }
}

// The body reaches the decoders in pieces whose size the engine chooses; a long one goes
// through more than one read buffer.
TEST(CreateEvent, ReadsLongBodiesInPiecesOfAnySize) {
  // Long enough that the bodies come to 2044 bytes as JSON and 2032 as a form, so small pieces
  // split them many times.
  const std::string title(2000, 'x');
  const std::string want =
      "{\"result\":{\"id\":1,\"user_id\":7,\"date\":\"2024-01-15T00:00:00Z\",\"title\":\"" + title +
      "\"}}\n";
  // Pairs of content type and body that describe the same event; an empty content type is read as
  // JSON.
  const std::string bodies[][2] = {
      {"", R"({"user_id":7,"date":"2024-01-15","title":")" + title + "\"}"},
      {std::string(kForm), "user_id=7&date=2024-01-15&title=" + title},
  };
  // One byte at a time is the extreme case, and 511, 512 and 513 put the cuts just before, on and
  // just after multiples of 512. With 511 the JSON body of 2044 bytes falls into exactly four full
  // pieces; 4096 and 100000 exceed both bodies, so each fits into a single piece.
  for (const std::size_t piece : {1, 511, 512, 513, 4096, 100000}) {
    for (const auto& [contentType, body] : bodies) {
      SCOPED_TRACE(contentType + " in pieces of " + std::to_string(piece));
      const auto handlers = NewHandler(calendar::NewService());
      const Answer got = FakeRequest{"POST", "/create_event", contentType, body, piece}.Run(
          *handlers, &Handlers::CreateEvent);
      EXPECT_EQ(got.status, 200);
      EXPECT_EQ(got.body, want);
    }
  }
}

// One store through a sequence of requests, each row seeing what the rows before it did.
void RunSequence(const Handlers& handlers, std::span<const Case> cases,
                 asio::awaitable<void> (Handlers::*endpoint)(httpd::ResponseWriter&,
                                                             httpd::Request&) const) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectAnswer(c, c.request.Run(handlers, endpoint));
  }
}

// Adds one more event for owner 7, numbered one above the last in the same store. A failed ASSERT
// leaves only this helper, not the calling test, so the caller would go on without its event.
void CreateDentist(const Handlers& handlers) {
  const Answer a = FakeRequest{"POST", "/create_event", "",
                               R"({"user_id":7,"date":"2024-01-15","title":"Dentist"})"}
                       .Run(handlers, &Handlers::CreateEvent);
  ASSERT_EQ(a.status, 200) << a.body;
}

// In the JSON record the key user_id carries the id of the event to change, not its owner:
// {"user_id":1,"title":"New"} renames event 1, which still belongs to owner 7. The form uses the
// key id instead.
TEST(UpdateEvent, NamesTheEventUnderUserIDInJSON) {
  const auto handlers = NewHandler(calendar::NewService());
  CreateDentist(*handlers);
  // The answer up to the title, good for the rows that leave the date alone; each appends its
  // title and the closing braces.
  const std::string event1 =
      "{\"result\":{\"id\":1,\"user_id\":7,\"date\":\"2024-01-15T00:00:00Z\",\"title\":";
  // Order matters, as the title goes from Dentist to New to Newer and later rows expect what
  // earlier ones left. The row with the bad date answers only an error, so the row after it, which
  // changes nothing, proves that title X was not stored. The lookup comes before the date check,
  // which is why a missing event with a bad date gives 503 and not 400.
  const Case kCases[] = {
      {"json title",
       {"POST", "/update_event", "", R"({"user_id":1,"title":"New"})"},
       200,
       event1 + "\"New\"}}\n"},
      {"id is no key of the record",
       {"POST", "/update_event", "", R"({"id":1,"title":"Other"})"},
       400,
       Error("invalid input")},
      {"form",
       {"POST", "/update_event", std::string(kForm), "id=1&title=Newer"},
       200,
       event1 + "\"Newer\"}}\n"},
      {"form id not a number",
       {"POST", "/update_event", std::string(kForm), "id=x&title=Newer"},
       400,
       Error("invalid input")},
      {"form id at 2^63 with text after the digits is the largest id",
       {"POST", "/update_event", std::string(kForm), "id=9223372036854775808x&title=Newer"},
       503,
       Error("event not found")},
      {"missing event before bad date",
       {"POST", "/update_event", "", R"({"user_id":2,"date":"bad"})"},
       503,
       Error("event not found")},
      {"bad date keeps the title",
       {"POST", "/update_event", "", R"({"user_id":1,"date":"2024-13-01","title":"X"})"},
       400,
       Error("invalid date")},
      {"nothing to change",
       {"POST", "/update_event", "", R"({"user_id":1})"},
       200,
       event1 + "\"Newer\"}}\n"},
      {"date only",
       {"POST", "/update_event", "", R"({"user_id":1,"date":"2024-02-29"})"},
       200,
       "{\"result\":{\"id\":1,\"user_id\":7,\"date\":\"2024-02-29T00:00:00Z\",\"title\":\"Newer\"}}"
       "\n"},
      {"wrong kind names the record",
       {"POST", "/update_event", "", R"({"user_id":1.5})"},
       400,
       Error("json: cannot unmarshal number 1.5 into field UpdateEventRequest.user_id of type "
             "int64")},
  };
  RunSequence(*handlers, kCases, &Handlers::UpdateEvent);
}

// Builds a form of two parts: a file called note, then the field id. The file comes first so that
// the reader has to get past it to find the id. The boundary must equal the one in the request's
// content type, and the last delimiter, with two more dashes, closes the form.
std::string MultipartBody(std::string_view boundary, std::string_view id) {
  std::string body;
  body += "--" + std::string(boundary) + "\r\n";
  body += "Content-Disposition: form-data; name=\"note\"; filename=\"a.txt\"\r\n\r\nhello\r\n";
  body += "--" + std::string(boundary) + "\r\n";
  body += "Content-Disposition: form-data; name=\"id\"\r\n\r\n" + std::string(id) + "\r\n";
  body += "--" + std::string(boundary) + "--\r\n";
  return body;
}

// Unlike creation, an id that overflows is refused here rather than clamped, and broken pairs in
// the query are passed over instead of failing the request.
TEST(DeleteEvent, ReadsTheIDFromBodyQueryOrMultipart) {
  const auto handlers = NewHandler(calendar::NewService());
  // Creates ids 1 to 8. Each is deleted by exactly one row below, so a new row that deletes
  // successfully needs one more event here.
  for (int i = 0; i < 8; ++i) CreateDentist(*handlers);
  const std::string deleted = "{\"result\":\"event deleted\"}\n";
  // A status of 400 means no usable id was read, 503 that an id was read but names no event. Thus
  // the malformed multipart row, whose id 5 is already gone, must give 400: had the 5 been read,
  // the answer would be 503. The JSON row leaves event 2 for the next row to delete. In the row
  // with bad pairs, %2B4 decodes to +4, which counts as 4.
  const Case kCases[] = {
      {"query of a bodiless POST", {"POST", "/delete_event?id=1", "", ""}, 200, deleted},
      {"the same again", {"POST", "/delete_event?id=1", "", ""}, 503, Error("event not found")},
      {"not a number", {"POST", "/delete_event?id=x", "", ""}, 400, Error("invalid event id")},
      {"beyond 64 bits",
       {"POST", "/delete_event?id=99999999999999999999", "", ""},
       400,
       Error("invalid event id")},
      {"json is never read",
       {"POST", "/delete_event", "application/json", R"({"id":2})"},
       400,
       Error("invalid event id")},
      {"form type with parameters and other case",
       {"POST", "/delete_event", "Application/X-WWW-Form-Urlencoded; charset=utf-8", "id=2"},
       200,
       deleted},
      {"body wins over the query",
       {"POST", "/delete_event?id=999", std::string(kForm), "id=3"},
       200,
       deleted},
      {"bad pairs are ignored", {"POST", "/delete_event?x=%zz;&id=%2B4", "", ""}, 200, deleted},
      {"multipart field",
       {"POST", "/delete_event", "multipart/form-data; boundary=xyz", MultipartBody("xyz", "5")},
       200,
       deleted},
      {"malformed multipart gives nothing",
       {"POST", "/delete_event", "multipart/form-data; boundary=xyz",
        "--xyz\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\n5"},
       400,
       Error("invalid event id")},
      // The form type counts whatever its parameters hold.
      {"form type with a parameter without a value",
       {"POST", "/delete_event", std::string(kForm) + "; charset", "id=6"},
       200,
       deleted},
      {"form type with a parameter without a name",
       {"POST", "/delete_event", std::string(kForm) + "; =x", "id=7"},
       200,
       deleted},
      {"form type with an unclosed quote",
       {"POST", "/delete_event", std::string(kForm) + "; a=\"open", "id=8"},
       200,
       deleted},
      {"zero finds nothing", {"POST", "/delete_event?id=0", "", ""}, 503, Error("event not found")},
  };
  RunSequence(*handlers, kCases, &Handlers::DeleteEvent);
}

// The owner and the date must stand in the query; the same parameters in a form body are not
// looked at and give invalid input.
TEST(EventsForPeriod, ReadsTheQueryAlone) {
  const auto handlers = NewHandler(calendar::NewService());
  for (const char* body : {R"({"user_id":7,"date":"2024-01-15","title":"A"})",
                           R"({"user_id":7,"date":"2024-01-16","title":"B"})"}) {
    // The order of creation fixes the ids, 1 for A and 2 for B, which the expected texts below
    // repeat.
    ASSERT_EQ(FakeRequest({"POST", "/create_event", "", body})
                  .Run(*handlers, &Handlers::CreateEvent)
                  .status,
              200);
  }
  const std::string a = R"({"id":1,"user_id":7,"date":"2024-01-15T00:00:00Z","title":"A"})";
  const std::string b = R"({"id":2,"user_id":7,"date":"2024-01-16T00:00:00Z","title":"B"})";
  // A period without events is a success whose result is null, neither an empty array nor an
  // error.
  const std::string none = "{\"result\":null}\n";
  // Adds the endpoint to the row, because this table mixes the day, week and month queries.
  struct PeriodCase {
    Case c;
    asio::awaitable<void> (Handlers::*endpoint)(httpd::ResponseWriter&, httpd::Request&) const;
  };
  // The date may be any day of the period: Wednesday the 17th finds the Monday and Tuesday events
  // of its week, and the 31st finds both in its month. The owner is read strictly, so 7x and 2^63
  // are refused where a creation form would clamp the latter, though a leading plus (%2B7) is
  // accepted. An unreadable date is reported as invalid input here, not as invalid date.
  const PeriodCase kCases[] = {
      {{"day",
        {"POST", "/events_for_day?user_id=7&date=2024-01-15", "", ""},
        200,
        "{\"result\":[" + a + "]}\n"},
       &Handlers::EventsForDay},
      {{"week",
        {"POST", "/events_for_weekt?user_id=7&date=2024-01-17", "", ""},
        200,
        "{\"result\":[" + a + "," + b + "]}\n"},
       &Handlers::EventsForWeek},
      {{"month",
        {"POST", "/events_for_month?user_id=%2B7&date=2024-01-31", "", ""},
        200,
        "{\"result\":[" + a + "," + b + "]}\n"},
       &Handlers::EventsForMonth},
      {{"other owner", {"POST", "/events_for_month?user_id=8&date=2024-01-31", "", ""}, 200, none},
       &Handlers::EventsForMonth},
      {{"owner zero", {"POST", "/events_for_day?user_id=0&date=2024-01-15", "", ""}, 200, none},
       &Handlers::EventsForDay},
      {{"malformed pairs are dropped",
        {"POST", "/events_for_day?x=%zz&user_id=7&y;=1&date=2024-01-15", "", ""},
        200,
        "{\"result\":[" + a + "]}\n"},
       &Handlers::EventsForDay},
      {{"first value counts",
        {"POST", "/events_for_day?user_id=7&user_id=8&date=2024-01-15", "", ""},
        200,
        "{\"result\":[" + a + "]}\n"},
       &Handlers::EventsForDay},
      {{"parameters in the body",
        {"POST", "/events_for_day", std::string(kForm), "user_id=7&date=2024-01-15"},
        400,
        Error("invalid input")},
       &Handlers::EventsForDay},
      {{"bad date is invalid input",
        {"POST", "/events_for_day?user_id=7&date=2024-13-01", "", ""},
        400,
        Error("invalid input")},
       &Handlers::EventsForDay},
      {{"owner not a number",
        {"POST", "/events_for_week?user_id=7x&date=2024-01-15", "", ""},
        400,
        Error("invalid input")},
       &Handlers::EventsForWeek},
      {{"owner beyond 64 bits",
        {"POST", "/events_for_day?user_id=9223372036854775808&date=2024-01-15", "", ""},
        400,
        Error("invalid input")},
       &Handlers::EventsForDay},
      {{"no owner",
        {"POST", "/events_for_day?date=2024-01-15", "", ""},
        400,
        Error("invalid input")},
       &Handlers::EventsForDay},
      {{"no date", {"POST", "/events_for_day?user_id=7", "", ""}, 400, Error("invalid input")},
       &Handlers::EventsForDay},
      {{"a # belongs to the query",
        {"POST", "/events_for_day?user_id=7&date=2024-01-15#x", "", ""},
        400,
        Error("invalid input")},
       &Handlers::EventsForDay},
  };
  // The queries leave the store as it is, so the rows can share it and their order is free.
  for (const PeriodCase& pc : kCases) {
    SCOPED_TRACE(pc.c.name);
    ExpectAnswer(pc.c, pc.c.request.Run(*handlers, pc.endpoint));
  }
}

// Events handed to a period answer as the store would hand them.
class EventsRun final : public calendar::EventRun {
 public:
  explicit EventsRun(std::vector<calendar::Event> events) : events_(std::move(events)) {}
  // Returns false as soon as f refuses an event and hands out none after it; returns true when all
  // were taken, which includes an empty run. This lets a writer break off once it is past its
  // limit.
  bool ForEach(absl::FunctionRef<bool(const calendar::EventView&)> f) const override {
    for (const calendar::Event& e : events_) {
      if (!f(calendar::EventView{e.ID, e.UserID, e.Date, e.Title})) return false;
    }
    return true;
  }

 private:
  std::vector<calendar::Event> events_;
};

// Compares two ways of writing the same events, byte by byte, so a change in the escaping or the
// layout of one must be made in the other as well.
TEST(PeriodAnswer, WritesTheEnvelopeWithinItsBound) {
  using namespace std::chrono;
  // Chosen for the limits of size and escaping: the longest numbers (INT64_MIN takes 20
  // characters), the years 0 and 9999, quotes, HTML characters and control bytes, and the line
  // separators U+2028 and U+2029. The NUL title is built by count, because a plain literal would
  // end at its first NUL.
  const std::vector<calendar::Event> kEvents = {
      {1, 7, sys_days{2024y / 1 / 15}, "Dentist"},
      {INT64_MAX, INT64_MIN, sys_days{0y / 1 / 1}, "\"<&>\\\n\x01\x7f"},
      {-5, 9, sys_days{9999y / 12 / 31}, "\xff\xfe\xc3"},  // no valid UTF-8: six bytes each
      {2, 2, sys_days{1970y / 1 / 1}, "a\u2028b\u2029c\u00e9"},
      {3, 3, sys_days{2024y / 2 / 29}, std::string(3, '\0')},
  };
  struct Row {
    const char* name;
    std::vector<calendar::Event> events;
  };
  const Row kRows[] = {
      {"none", {}},
      {"one", {kEvents[0]}},
      {"all", kEvents},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const EventsRun run(row.events);
    std::string got;
    // SIZE_MAX amounts to no limit, so a false return here could only be a fault.
    ASSERT_TRUE(AppendPeriodAnswer(got, run, SIZE_MAX));
    calendar::EventList list;
    // For the row without events the list stays absent, which AppendResponse writes as null, the
    // form an empty run must take too.
    if (!row.events.empty()) list = row.events;
    std::string want;
    AppendResponse(want, Response{list, {}});
    EXPECT_EQ(got, want + "\n");
    // The bound has to cover the line feed as well, since it is part of what was appended. It may
    // be larger than the real size but never smaller.
    EXPECT_LE(got.size(), PeriodAnswerBound(run));
  }
  // Escapes at their longest: a title of control bytes alone.
  const EventsRun worst({{INT64_MIN, INT64_MIN, sys_days{2024y / 1 / 1}, std::string(50, '\x01')}});
  // Each control byte turns into a six-character escape, so the 50 bytes of the title become 300,
  // and both numbers have their full 20 characters. A bound that counted the title's raw bytes
  // would fall short here.
  std::string got;
  ASSERT_TRUE(AppendPeriodAnswer(got, worst, SIZE_MAX));
  EXPECT_LE(got.size(), PeriodAnswerBound(worst));
}

TEST(PeriodAnswer, StopsPastItsLimit) {
  using namespace std::chrono;
  const calendar::Event e{1, 7, sys_days{2024y / 1 / 15}, std::string(10, 't')};
  const EventsRun run({e, e, e});
  std::string whole;
  ASSERT_TRUE(AppendPeriodAnswer(whole, run, SIZE_MAX));
  std::string cut;
  // The limit is inclusive: an answer of exactly that many bytes still succeeds, and one byte less
  // makes it fail.
  EXPECT_TRUE(AppendPeriodAnswer(cut, run, whole.size()));
  // The limit applies to everything the string holds, so what an earlier call left has to be
  // cleared first.
  cut.clear();
  EXPECT_FALSE(AppendPeriodAnswer(cut, run, whole.size() - 1));
  // An event whose title alone may not fit is not written at all.
  const EventsRun huge({{1, 7, sys_days{2024y / 1 / 15}, std::string(100000, 't')}});
  cut.clear();
  EXPECT_FALSE(AppendPeriodAnswer(cut, huge, httpd::kAnswerAllowance));
  // Of the 100000 title bytes none may have been copied; at most a short beginning of the answer
  // is left, which the caller drops.
  EXPECT_LT(cut.size(), 100u);
}

TEST(EventsForPeriod, LongAnswersReserveTheirMemoryFirst) {
  // A day whose answer is past the allowance is reserved before it is built, and comes out as
  // the same bytes as the store's copy of the events would give; an everyday one reserves
  // nothing.
  const auto store = calendar::NewService();
  // The test keeps its own hold on the store, to fill it and to read the expected events from it
  // without going through an endpoint.
  const auto handlers = NewHandler(store);
  const std::string title(200, 'x');
  // The titles alone add up to 200 * 200 = 40000 bytes for owner 7, while owner 8 gets a single
  // short event.
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(store->CreateEvent({7, "2024-01-15", title}).err, nullptr);
  }
  ASSERT_EQ(store->CreateEvent({8, "2024-01-15", "short"}).err, nullptr);
  for (std::int64_t owner : {7, 8}) {
    SCOPED_TRACE(owner);
    const Answer got =
        FakeRequest({"POST",
                     "/events_for_day?user_id=" + std::to_string(owner) + "&date=2024-01-15", "",
                     ""})
            .Run(*handlers, &Handlers::EventsForDay);
    std::string want;
    using namespace std::chrono;
    // The reference is made from the store's own list of the day and written by AppendResponse,
    // which leaves out the line feed; it is added below.
    AppendResponse(want,
                   Response{store->GetEventsForDay(owner, sys_days{2024y / 1 / 15}).value, {}});
    want += '\n';
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.contentType, "application/json");
    EXPECT_EQ(got.body, want);
    // The branch goes by the size of the expected body, not by the owner. The reservation is made
    // from an upper bound before the body exists, so it may exceed the body's size but must not be
    // below it.
    if (want.size() > httpd::kAnswerAllowance) {
      EXPECT_GE(got.reserved, want.size());
    } else {
      EXPECT_EQ(got.reserved, 0u);
    }
  }
}

TEST(WriteCalendarError, MapsErrorsByIdentity) {
  // Carries the same text as the not-found error but is a different object. It must get 500, which
  // shows that the address decides and not the wording.
  static constexpr calendar::StoreError kLookalike{"event not found"};
  struct Row {
    const calendar::StoreError* err;
    int wantStatus;
  };
  const Row kRows[] = {{&calendar::ErrEventNotFound, 503},
                       {&calendar::ErrInvalidDate, 400},
                       {&calendar::ErrInvalidInput, 400},
                       {&kLookalike, 500}};
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.err->text);
    // A fresh writer for each row, so the count of writes below belongs to one answer alone.
    testing::RecordingWriter w;
    writeCalendarError(w, row.err);
    EXPECT_EQ(w.status(), row.wantStatus);
    EXPECT_EQ(w.body(), Error(row.err->text));
    // Status and body are not enough: the document must also go out in a single write.
    EXPECT_EQ(w.writes(), 1);
  }
}

// The envelope as JSON text alone.
std::string EncodeResponse(const Response& data) {
  std::string out;
  AppendResponse(out, data);
  return out;
}

// Being set and being empty are different things: an absent event list still counts as a set
// result and is written as null, while a default Response has neither key. U+2028 comes out as an
// escape, although JSON would allow it as it is.
TEST(EncodeResponse, WritesOnlyTheKeysThatAreSet) {
  EXPECT_EQ(EncodeResponse(Response{}), "{}");
  EXPECT_EQ(EncodeResponse(Response{calendar::EventList{}, {}}), "{\"result\":null}");
  EXPECT_EQ(EncodeResponse(Response{std::string("a\u2028b"), {}}), "{\"result\":\"a\\u2028b\"}");
  EXPECT_EQ(EncodeResponse(Response{{}, "x\"y"}), "{\"error\":\"x\\\"y\"}");
}

}  // namespace
}  // namespace http
