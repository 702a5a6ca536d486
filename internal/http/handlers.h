// The endpoints of the service: they turn HTTP requests into calls of the event store and
// the store's answers into JSON envelopes.
//
// Handlers is safe for concurrent use: it holds only the store, which locks for itself. Each
// endpoint writes exactly one answer and lets no error escape.
#ifndef INTERNAL_HTTP_HANDLERS_H_
#define INTERNAL_HTTP_HANDLERS_H_

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "internal/calendar/models.h"
#include "internal/calendar/service.h"
#include "platform/httpd/httpd.h"

namespace http {

// Response is the envelope of every body the endpoints write: {"result":...} when Result is
// set (an absent event list is written as null), {"error":"..."} when Error is not empty.
struct Response {
  // std::monostate: unset, the key is left out.
  std::variant<std::monostate, calendar::Event, calendar::EventList, std::string> Result;
  std::string Error;
};

class Handlers {
 public:
  explicit Handlers(std::shared_ptr<calendar::Service> calendarService)
      : calendarService_(std::move(calendarService)) {}

  asio::awaitable<void> CreateEvent(httpd::ResponseWriter& w, httpd::Request& r) const;
  asio::awaitable<void> UpdateEvent(httpd::ResponseWriter& w, httpd::Request& r) const;
  asio::awaitable<void> DeleteEvent(httpd::ResponseWriter& w, httpd::Request& r) const;
  asio::awaitable<void> EventsForDay(httpd::ResponseWriter& w, httpd::Request& r) const;
  asio::awaitable<void> EventsForWeek(httpd::ResponseWriter& w, httpd::Request& r) const;
  asio::awaitable<void> EventsForMonth(httpd::ResponseWriter& w, httpd::Request& r) const;

 private:
  using PeriodGetter = calendar::StoreResult<calendar::EventList> (calendar::Service::*)(
      std::int64_t, std::chrono::sys_days);
  void getEventsForPeriod(httpd::ResponseWriter& w, const httpd::Request& r,
                          PeriodGetter getter) const;

  const std::shared_ptr<calendar::Service> calendarService_;
};

// NewHandler gives the handler set over the store.
std::shared_ptr<Handlers> NewHandler(std::shared_ptr<calendar::Service> calendarService);

// The writers. writeJSON sets "Content-Type: application/json", sends `statusCode` and the
// document with a line feed, built whole in memory and written once.
void writeJSON(httpd::ResponseWriter& w, const Response& data, int statusCode);
void writeError(httpd::ResponseWriter& w, std::string_view errorMsg, int statusCode);
// Maps the store's error, by identity, to its status: not found 503, invalid date or input
// 400, anything else 500.
void writeCalendarError(httpd::ResponseWriter& w, const calendar::StoreError* err);

// Appends the envelope as JSON text, without the line feed, to `out`.
void AppendResponse(std::string& out, const Response& data);

}  // namespace http

#endif  // INTERNAL_HTTP_HANDLERS_H_
