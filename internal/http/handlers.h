// The endpoints of the service: they turn HTTP requests into calls of the event store and
// the store's answers into JSON envelopes.
//
// Handlers is safe for concurrent use: it holds only the store, which locks for itself. Each
// endpoint writes exactly one answer and lets no error escape.
#ifndef INTERNAL_HTTP_HANDLERS_H_
#define INTERNAL_HTTP_HANDLERS_H_

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "internal/calendar/models.h"
#include "internal/calendar/service.h"
#include "internal/http/decode.h"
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
  // A period query's answer is written from the store as it stands, under its lock: an
  // everyday one at once; a long one once the server's memory budget covers it, built once,
  // where it is sent from.
  asio::awaitable<void> getEventsForPeriod(httpd::ResponseWriter& w, const httpd::Request& r,
                                           calendar::Period period) const;
  // Answers a bad query or a period whose answer is within httpd::kAnswerAllowance (true);
  // else writes nothing, with `params` read.
  bool WriteShortPeriodAnswer(httpd::ResponseWriter& w, const httpd::Request& r,
                              calendar::Period period, QueryParams& params) const;
  // Answers the period when the budget has the memory at once; else writes nothing and returns
  // the most bytes the answer's body may take (never 0), for which it must wait.
  std::size_t WriteLongPeriodAnswerNow(httpd::ResponseWriter& w, calendar::Period period,
                                       const QueryParams& params) const;
  asio::awaitable<void> WriteLongPeriodAnswer(httpd::ResponseWriter& w, calendar::Period period,
                                              QueryParams params, std::size_t bound) const;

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

// Appends the body of a period query's answer for `run` to `out`: the envelope of the events
// (null for none) and the line feed, as writeJSON writes it. Stops, returning false, once `out`
// holds more than `limit` bytes (what is appended by then is to be dropped).
bool AppendPeriodAnswer(std::string& out, const calendar::EventRun& run, std::size_t limit);
// The most bytes AppendPeriodAnswer may append for `run`, found without reading the titles.
std::size_t PeriodAnswerBound(const calendar::EventRun& run);

}  // namespace http

#endif  // INTERNAL_HTTP_HANDLERS_H_
