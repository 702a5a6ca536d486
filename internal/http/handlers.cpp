#include "internal/http/handlers.h"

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

void AppendEvent(std::string& out, const calendar::Event& e) {
  out += "{\"id\":";
  json::AppendInt(out, e.ID);
  out += ",\"user_id\":";
  json::AppendInt(out, e.UserID);
  out += ",\"date\":\"";
  timefmt::AppendRfc3339(out, std::chrono::sys_seconds(e.Date));
  out += "\",\"title\":";
  json::AppendString(out, e.Title);
  out += '}';
}

void AppendEventList(std::string& out, const calendar::EventList& list) {
  if (!list) {
    out += "null";
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (i != 0) out += ',';
    AppendEvent(out, (*list)[i]);
  }
  out += ']';
}

void AppendResult(std::string& out, const Response& data) {
  std::visit(
      [&out](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, calendar::Event>) {
          AppendEvent(out, value);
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

}  // namespace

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
  constexpr std::size_t kKeptCapacity = 16 * 1024;
  thread_local std::string kept;
  text::Scratch body(kept, kKeptCapacity);
  AppendResponse(body.text(), data);
  body.text() += '\n';
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(statusCode);
  w.Write(body.text());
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

void Handlers::getEventsForPeriod(httpd::ResponseWriter& w, const httpd::Request& r,
                                  PeriodGetter getter) const {
  QueryParams params;
  if (const calendar::StoreError* err = parseQueryParams(r, params); err != nullptr) {
    writeError(w, err->text, kStatusBadRequest);
    return;
  }
  calendar::StoreResult<calendar::EventList> found =
      ((*calendarService_).*getter)(params.userID, params.date);
  if (found.err != nullptr) {
    writeCalendarError(w, found.err);
    return;
  }
  writeJSON(w, Response{std::move(found.value), {}}, kStatusOK);
}

asio::awaitable<void> Handlers::EventsForDay(httpd::ResponseWriter& w, httpd::Request& r) const {
  getEventsForPeriod(w, r, &calendar::Service::GetEventsForDay);
  co_return;
}

asio::awaitable<void> Handlers::EventsForWeek(httpd::ResponseWriter& w, httpd::Request& r) const {
  getEventsForPeriod(w, r, &calendar::Service::GetEventsForWeek);
  co_return;
}

asio::awaitable<void> Handlers::EventsForMonth(httpd::ResponseWriter& w, httpd::Request& r) const {
  getEventsForPeriod(w, r, &calendar::Service::GetEventsForMonth);
  co_return;
}

}  // namespace http
