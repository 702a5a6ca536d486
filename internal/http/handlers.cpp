#include "internal/http/handlers.h"

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "internal/http/decode.h"
#include "platform/json/writer.h"
#include "platform/text/scratch.h"
#include "platform/timefmt/rfc3339.h"

namespace http {
namespace {

constexpr int kStatusOK = 200;
constexpr int kStatusBadRequest = 400;
constexpr int kStatusInternalServerError = 500;
constexpr int kStatusServiceUnavailable = 503;

// The event object's text around its four values (literals: appended with their sizes known).
constexpr char kEventID[] = "{\"id\":";
constexpr char kEventUserID[] = ",\"user_id\":";
constexpr char kEventDate[] = ",\"date\":\"";
constexpr char kEventTitle[] = "\",\"title\":";
constexpr char kEventEnd = '}';
// The envelope of a result, and the result that stands for no events.
constexpr std::string_view kResultOpen = "{\"result\":";
constexpr std::string_view kResultClose = "}\n";
constexpr std::string_view kNoEvents = "null";

// The most bytes an event object takes besides its title.
constexpr std::size_t kEventBoundFixed = (sizeof kEventID - 1) + (sizeof kEventUserID - 1) +
                                         (sizeof kEventDate - 1) + (sizeof kEventTitle - 1) + 1 +
                                         2 * json::kIntBound + timefmt::kRfc3339Size;

// The most bytes an event takes in a list, with the '[', ',' or ']' before or after it.
std::size_t EventBound(const calendar::EventView& e) {
  return 1 + kEventBoundFixed + json::StringBound(e.Title.size());
}

// Whether the answer for `run` surely takes more than `limit` bytes, each event at its fewest
// (one digit a number, the title's bytes alone). It spares building the first `limit` bytes of
// a long answer only to drop them; past limit / kEventLeast events, the rest need no counting.
bool SurelyLonger(const calendar::EventRun& run, std::size_t limit) {
  constexpr std::size_t kEventLeast = 1 + kEventBoundFixed - 2 * (json::kIntBound - 1) + 2;
  const calendar::EventRun::Size size = run.Measure(limit / kEventLeast + 1);
  return size.events * kEventLeast + size.titleBytes > limit;
}

// The texts of the last date and owner written. A period's events all have one owner and come
// in order of their days, many to a day, so each text is formatted about once a run: formatting
// the date was the largest part of a long answer's cost (bench/RESULTS.md, "Long answers").
class LastTexts {
 public:
  // Write the text of `date` or `owner` at `to` and return its end. REQUIRES: room for the
  // most either may take (kRfc3339Size, json::kIntBound), which is copied whole.
  char* WriteDate(char* to, std::chrono::sys_days date) {
    if (!dateKnown_ || date != date_) {
      timefmt::WriteRfc3339(dateText_, std::chrono::sys_seconds(date));
      date_ = date;
      dateKnown_ = true;
    }
    std::memcpy(to, dateText_, sizeof dateText_);
    return to + sizeof dateText_;
  }
  char* WriteOwner(char* to, std::int64_t owner) {
    if (!ownerKnown_ || owner != owner_) {
      ownerSize_ = static_cast<std::size_t>(json::WriteInt(ownerText_, owner) - ownerText_);
      owner_ = owner;
      ownerKnown_ = true;
    }
    std::memcpy(to, ownerText_, sizeof ownerText_);
    return to + ownerSize_;
  }

 private:
  bool dateKnown_ = false;
  bool ownerKnown_ = false;
  std::chrono::sys_days date_{};
  std::int64_t owner_ = 0;
  std::size_t ownerSize_ = 0;
  char dateText_[timefmt::kRfc3339Size];
  char ownerText_[json::kIntBound] = {};
};

// Writes a string literal, its terminator left out, at `to` and returns the end.
template <std::size_t N>
char* Put(char* to, const char (&literal)[N]) {
  std::memcpy(to, literal, N - 1);
  return to + (N - 1);
}

// Writes `e` as a JSON object up to its title's text, after the byte `before` unless that is 0
// (a list's '[' or ','), and returns the end. REQUIRES: room for kEventHeadRoom bytes.
constexpr std::size_t kEventHeadRoom = 1 + kEventBoundFixed;
char* WriteEventHead(char* to, char before, const calendar::EventView& e, LastTexts& texts) {
  if (before != 0) *to++ = before;
  to = Put(to, kEventID);
  to = json::WriteInt(to, e.ID);
  to = Put(to, kEventUserID);
  to = texts.WriteOwner(to, e.UserID);
  to = Put(to, kEventDate);
  to = texts.WriteDate(to, e.Date);
  return Put(to, kEventTitle);
}

// An event whose title has at most this many bytes is written whole into a buffer on the stack
// and appended from there at once; a longer title is appended alone. kEventRoom holds one.
constexpr std::size_t kShortTitle = 128;
constexpr std::size_t kEventRoom = kEventHeadRoom + json::StringBound(kShortTitle);

// Writes `e` whole, as WriteEventHead begins it. REQUIRES: room for kEventRoom bytes, a title
// of at most kShortTitle bytes.
char* WriteShortEvent(char* to, char before, const calendar::EventView& e, LastTexts& texts) {
  to = WriteEventHead(to, before, e, texts);
  to = e.titleAsIs ? json::WriteStringAsIs(to, e.Title) : json::WriteString(to, e.Title);
  *to++ = kEventEnd;
  return to;
}

// Appends `e` as a JSON object, as WriteEventHead begins it.
void AppendEvent(std::string& out, char before, const calendar::EventView& e, LastTexts& texts) {
  char buf[kEventRoom];
  if (e.Title.size() <= kShortTitle) {
    out.append(std::string_view(buf, WriteShortEvent(buf, before, e, texts)));
    return;
  }
  out.append(std::string_view(buf, WriteEventHead(buf, before, e, texts)));
  json::AppendString(out, e.Title);
  out += kEventEnd;
}

// The events of a list appended to a string, written into a buffer on the stack and appended
// from there a few kilobytes at a time, rather than one append (its checks and its call to
// copy) for each event.
class EventListText {
 public:
  explicit EventListText(std::string& out) : out_(out) {}
  EventListText(const EventListText&) = delete;
  EventListText& operator=(const EventListText&) = delete;
  ~EventListText() { Flush(); }

  // Adds `e` after a '[' or ','.
  void Add(const calendar::EventView& e) {
    const char before = count_++ == 0 ? '[' : ',';
    if (e.Title.size() > kShortTitle) {
      Flush();
      AppendEvent(out_, before, e, texts_);
      return;
    }
    if (static_cast<std::size_t>(std::end(stage_) - to_) < kEventRoom) Flush();
    to_ = WriteShortEvent(to_, before, e, texts_);
  }

  std::size_t Count() const { return count_; }
  // The bytes of `out` with those staged.
  std::size_t Size() const { return out_.size() + static_cast<std::size_t>(to_ - stage_); }

 private:
  void Flush() {
    out_.append(std::string_view(stage_, to_));
    to_ = stage_;
  }

  std::string& out_;
  std::size_t count_ = 0;
  LastTexts texts_;
  char stage_[8 * 1024];
  char* to_ = stage_;
};

void AppendEvent(std::string& out, char before, const calendar::Event& e) {
  LastTexts texts;
  AppendEvent(out, before, calendar::EventView{e.ID, e.UserID, e.Date, e.Title}, texts);
}

void AppendEventList(std::string& out, const calendar::EventList& list) {
  if (!list) {
    out += "null";
    return;
  }
  for (std::size_t i = 0; i < list->size(); ++i) AppendEvent(out, i == 0 ? '[' : ',', (*list)[i]);
  out += ']';
}

void AppendResult(std::string& out, const Response& data) {
  std::visit(
      [&out](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, calendar::Event>) {
          AppendEvent(out, 0, value);
        } else if constexpr (std::is_same_v<T, calendar::EventList>) {
          AppendEventList(out, value);
        } else if constexpr (std::is_same_v<T, std::string>) {
          json::AppendString(out, value);
        }
      },
      data.Result);
}

// Roughly the size of one event object, so that most bodies are built without regrowing.
std::size_t EstimateSize(const Response& data) {
  if (const auto* list = std::get_if<calendar::EventList>(&data.Result); list && *list) {
    return 32 + (*list)->size() * 96;
  }
  return 128 + data.Error.size();
}

// The thread's buffer for building an answer's body of the usual size, given back past
// kKeptCapacity. Look it up in a plain function, never across a coroutine's suspension.
constexpr std::size_t kKeptCapacity = 16 * 1024;
std::string& KeptBody() {
  thread_local std::string kept;
  return kept;
}

void StartJSONAnswer(httpd::ResponseWriter& w, int statusCode) {
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(statusCode);
}

void WriteJSONBody(httpd::ResponseWriter& w, std::string_view body, int statusCode) {
  StartJSONAnswer(w, statusCode);
  w.Write(body);
}

// A successful answer's long body, handed over rather than copied.
void WriteLongJSONBody(httpd::ResponseWriter& w, std::string body) {
  StartJSONAnswer(w, kStatusOK);
  w.WriteOwned(std::move(body));
}

// Reads the period and builds its long answer into `body` when `granted(bound)` says the
// memory for the bound it finds is there; sets `bound` either way. False when not built.
bool BuildLongPeriodAnswer(calendar::Service& store, httpd::ResponseWriter& w,
                           calendar::Period period, const QueryParams& params, std::size_t& bound,
                           std::string& body, absl::FunctionRef<bool(std::size_t)> granted) {
  bool built = false;
  store.ReadEvents(period, params.userID, params.date, [&](const calendar::EventRun& run) {
    bound = PeriodAnswerBound(run);
    if (!granted(bound)) return;
    body = w.BodyBuffer(bound);
    built = AppendPeriodAnswer(body, run, bound);
  });
  return built;
}

}  // namespace

bool AppendPeriodAnswer(std::string& out, const calendar::EventRun& run, std::size_t limit) {
  out += kResultOpen;
  bool whole;
  bool none;
  {
    EventListText list(out);
    whole = run.ForEach([&list, limit](const calendar::EventView& e) {
      // An event that may not fit alone is not built at all: a title can be megabytes long.
      if (EventBound(e) > limit) return false;
      list.Add(e);
      return list.Size() <= limit;
    });
    none = list.Count() == 0;
  }
  if (!whole) return false;
  out += none ? kNoEvents : "]";
  out += kResultClose;
  return out.size() <= limit;
}

std::size_t PeriodAnswerBound(const calendar::EventRun& run) {
  const calendar::EventRun::Size size = run.Measure();
  return kResultOpen.size() + kNoEvents.size() + kResultClose.size() +
         size.events * EventBound(calendar::EventView{}) +
         json::kEscapedByteBound * size.titleBytes;
}

void AppendResponse(std::string& out, const Response& data) {
  out.reserve(out.size() + EstimateSize(data));
  out += '{';
  if (!std::holds_alternative<std::monostate>(data.Result)) {
    out += "\"result\":";
    AppendResult(out, data);
  }
  if (!data.Error.empty()) {
    if (out.size() > 1) out += ',';
    out += "\"error\":";
    json::AppendString(out, data.Error);
  }
  out += '}';
}

void writeJSON(httpd::ResponseWriter& w, const Response& data, int statusCode) {
  // The body is built in a buffer the thread keeps (the writer copies it), so an answer of the
  // usual size costs no allocation: 188 instructions less per day query and per creation
  // (bench/RESULTS.md, "Instructions per request, change by change", 8242bbd). A larger buffer
  // is given back; the bound of 16 KiB, like the engine's kKeptAnswerBytes, is not measured.
  text::Scratch body(KeptBody(), kKeptCapacity);
  AppendResponse(body.text(), data);
  body.text() += '\n';
  WriteJSONBody(w, body.text(), statusCode);
}

void writeError(httpd::ResponseWriter& w, std::string_view errorMsg, int statusCode) {
  Response response;
  response.Error = errorMsg;
  writeJSON(w, response, statusCode);
}

void writeCalendarError(httpd::ResponseWriter& w, const calendar::StoreError* err) {
  int status = kStatusInternalServerError;
  if (err == &calendar::ErrEventNotFound) {
    status = kStatusServiceUnavailable;
  } else if (err == &calendar::ErrInvalidDate || err == &calendar::ErrInvalidInput) {
    status = kStatusBadRequest;
  }
  writeError(w, err->text, status);
}

std::shared_ptr<Handlers> NewHandler(std::shared_ptr<calendar::Service> calendarService) {
  return std::make_shared<Handlers>(std::move(calendarService));
}

asio::awaitable<void> Handlers::CreateEvent(httpd::ResponseWriter& w, httpd::Request& r) const {
  calendar::CreateEventRequest req;
  const std::string err = co_await decodeRequest(r, req);
  if (!err.empty()) {
    writeError(w, err, kStatusBadRequest);
    co_return;
  }
  calendar::StoreResult<calendar::Event> created = calendarService_->CreateEvent(std::move(req));
  if (created.err != nullptr) {
    writeCalendarError(w, created.err);
    co_return;
  }
  writeJSON(w, Response{std::move(created.value), {}}, kStatusOK);
}

asio::awaitable<void> Handlers::UpdateEvent(httpd::ResponseWriter& w, httpd::Request& r) const {
  calendar::UpdateEventRequest req;
  const std::string err = co_await decodeRequest(r, req);
  if (!err.empty()) {
    writeError(w, err, kStatusBadRequest);
    co_return;
  }
  calendar::StoreResult<calendar::Event> updated = calendarService_->UpdateEvent(req);
  if (updated.err != nullptr) {
    writeCalendarError(w, updated.err);
    co_return;
  }
  writeJSON(w, Response{std::move(updated.value), {}}, kStatusOK);
}

asio::awaitable<void> Handlers::DeleteEvent(httpd::ResponseWriter& w, httpd::Request& r) const {
  const std::string idText = co_await ReadDeleteID(r);
  std::int64_t id = 0;
  if (!ParseInt64(idText, id)) {
    writeError(w, "invalid event id", kStatusBadRequest);
    co_return;
  }
  if (const calendar::StoreError* err = calendarService_->DeleteEvent(id); err != nullptr) {
    writeCalendarError(w, err);
    co_return;
  }
  writeJSON(w, Response{std::string("event deleted"), {}}, kStatusOK);
}

asio::awaitable<void> Handlers::getEventsForPeriod(httpd::ResponseWriter& w,
                                                   const httpd::Request& r,
                                                   calendar::Period period) const {
  QueryParams params;
  if (WriteShortPeriodAnswer(w, r, period, params)) co_return;
  // A long answer takes a while to find and build: what else is ready on this loop (an everyday
  // request among a crowd of long ones) goes first.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  const std::size_t bound = WriteLongPeriodAnswerNow(w, period, params);
  if (bound == 0) co_return;
  co_await WriteLongPeriodAnswer(w, period, params, bound);
}

bool Handlers::WriteShortPeriodAnswer(httpd::ResponseWriter& w, const httpd::Request& r,
                                      calendar::Period period, QueryParams& params) const {
  if (const calendar::StoreError* err = parseQueryParams(r, params); err != nullptr) {
    writeError(w, err->text, kStatusBadRequest);
    return true;
  }
  text::Scratch body(KeptBody(), kKeptCapacity);
  bool built = false;
  calendarService_->ReadEvents(
      period, params.userID, params.date, [&](const calendar::EventRun& run) {
        if (SurelyLonger(run, httpd::kAnswerAllowance)) return;
        built = AppendPeriodAnswer(body.text(), run, httpd::kAnswerAllowance);
      });
  if (built) WriteJSONBody(w, body.text(), kStatusOK);
  return built;
}

std::size_t Handlers::WriteLongPeriodAnswerNow(httpd::ResponseWriter& w, calendar::Period period,
                                               const QueryParams& params) const {
  std::string body;
  std::size_t bound = 0;
  if (!BuildLongPeriodAnswer(*calendarService_, w, period, params, bound, body,
                             [&w](std::size_t bytes) { return w.TryReserve(bytes); })) {
    return bound;
  }
  WriteLongJSONBody(w, std::move(body));
  return 0;
}

asio::awaitable<void> Handlers::WriteLongPeriodAnswer(httpd::ResponseWriter& w,
                                                      calendar::Period period, QueryParams params,
                                                      std::size_t bound) const {
  // The memory is granted for the most the answer may take, then the answer is built from the
  // store as it stands then; should the store have grown past the grant meanwhile, the grant
  // grows first. The engine counts the answer at its real size once it is built.
  std::string body;
  for (bool built = false; !built;) {
    co_await w.Reserve(bound);
    const std::size_t granted = bound;
    built = BuildLongPeriodAnswer(*calendarService_, w, period, params, bound, body,
                                  [granted](std::size_t bytes) { return bytes <= granted; });
  }
  WriteLongJSONBody(w, std::move(body));
}

asio::awaitable<void> Handlers::EventsForDay(httpd::ResponseWriter& w, httpd::Request& r) const {
  return getEventsForPeriod(w, r, calendar::Period::kDay);
}

asio::awaitable<void> Handlers::EventsForWeek(httpd::ResponseWriter& w, httpd::Request& r) const {
  return getEventsForPeriod(w, r, calendar::Period::kWeek);
}

asio::awaitable<void> Handlers::EventsForMonth(httpd::ResponseWriter& w, httpd::Request& r) const {
  return getEventsForPeriod(w, r, calendar::Period::kMonth);
}

}  // namespace http
