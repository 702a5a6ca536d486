// Server is the service's HTTP server: its routes on a route table, wrapped by the request
// log, served on one port of all local addresses.
#ifndef INTERNAL_HTTP_SERVER_H_
#define INTERNAL_HTTP_SERVER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "internal/calendar/service.h"
#include "platform/httpd/httpd.h"

namespace http {

class Server {
 public:
  Server(std::int64_t port, std::shared_ptr<calendar::Service> calendarService);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Logs "starting server on :PORT", then serves until stopped. Returns what ended serving:
  // ok() after Stop, else the failure (httpd::Engine::Start).
  httpd::EngineResult Start();

  // Graceful stop by `deadline`: ok() when every connection closed in time, else the deadline
  // passed (httpd::Engine::Stop). Safe to call from another thread while Start runs.
  httpd::EngineResult Stop(std::chrono::steady_clock::time_point deadline);

  // The port listened on once Start is serving (the system's choice for port 0).
  std::uint16_t port() const { return httpServer_->port(); }

 private:
  std::string addr_;
  httpd::Router router_;  // outlives httpServer_, which holds a handler referring to it
  std::unique_ptr<httpd::Engine> httpServer_;
};

// NewServer makes the server with its routes over the store.
std::unique_ptr<Server> NewServer(std::int64_t port,
                                  std::shared_ptr<calendar::Service> calendarService);

}  // namespace http

#endif  // INTERNAL_HTTP_SERVER_H_
