/*
 * Builds the HTTP server and passes starting and stopping on to its engine. The constructor fills
 * the route table first, then wraps it in the request log and gives the result to the engine, so
 * the routes are complete before Start can serve. All routes share one Handlers object.
 */
#include "internal/http/server.h"

#include "internal/http/handlers.h"
#include "internal/http/middleware.h"
#include "pkg/logger/logger.h"

namespace http {
namespace {

using Endpoint = asio::awaitable<void> (Handlers::*)(httpd::ResponseWriter&, httpd::Request&) const;

// Each returned closure holds its own share of the handlers, so they live as long as any route
// does. It hands on the endpoint's awaitable without awaiting it, so `w` and `r` must outlive that
// awaitable.
httpd::Handler Bind(std::shared_ptr<Handlers> handlers, Endpoint endpoint) {
  return [handlers = std::move(handlers), endpoint](httpd::ResponseWriter& w, httpd::Request& r) {
    return ((*handlers).*endpoint)(w, r);
  };
}

}  // namespace

Server::Server(std::int64_t port, std::shared_ptr<calendar::Service> calendarService)
    : addr_(":" + std::to_string(port)) {
  std::shared_ptr<Handlers> handlers = NewHandler(std::move(calendarService));
  router_.Handle("POST", "/create_event", Bind(handlers, &Handlers::CreateEvent));
  router_.Handle("POST", "/update_event", Bind(handlers, &Handlers::UpdateEvent));
  router_.Handle("POST", "/delete_event", Bind(handlers, &Handlers::DeleteEvent));
  router_.Handle("POST", "/events_for_day", Bind(handlers, &Handlers::EventsForDay));
  // "weekt" is no typo to fix: it is the path of the API that clients call (docs/openapi.yaml),
  // and "/events_for_week" answers 404 (tests/e2e/http_test.cpp).
  router_.Handle("POST", "/events_for_weekt", Bind(handlers, &Handlers::EventsForWeek));
  router_.Handle("POST", "/events_for_month", Bind(handlers, &Handlers::EventsForMonth));

  httpd::EngineOptions options;
  options.addr = addr_;
  options.errorLog = [](std::string_view line) { logger::Std().Print(line); };
  // The log wraps the table as a whole rather than each route, so a request that matches no route
  // is logged too.
  httpServer_ =
      std::make_unique<httpd::Engine>(std::move(options), LoggingMiddleware(router_.AsHandler()));
}

httpd::EngineResult Server::Start() {
  logger::Std().Print("starting server on " + addr_);
  return httpServer_->Start();
}

httpd::EngineResult Server::Stop(std::chrono::steady_clock::time_point deadline) {
  return httpServer_->Stop(deadline);
}

std::unique_ptr<Server> NewServer(std::int64_t port,
                                  std::shared_ptr<calendar::Service> calendarService) {
  return std::make_unique<Server>(port, std::move(calendarService));
}

}  // namespace http
