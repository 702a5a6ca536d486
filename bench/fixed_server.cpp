// fixed_server PORT [log]: the HTTP engine alone, answering every request with the same JSON body
// as the benchmark's nginx does, so the two can be compared without the service's own work. With
// "log", the answer is wrapped in the service's request log, which writes its line per request
// to standard error as the service does: the engine's cost plus the log's, and nothing else.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/http/middleware.h"
#include "platform/httpd/httpd.h"

namespace {

constexpr std::string_view kBody =
    "{\"result\":[{\"id\":1,\"user_id\":1,\"date\":\"2020-01-01T00:00:00Z\",\"title\":\"event "
    "0000000000\"}]}\n";

asio::awaitable<void> Answer(httpd::ResponseWriter& w, httpd::Request&) {
  w.header().Set("Content-Type", "application/json");
  w.Write(kBody);
  co_return;
}

}  // namespace

int main(int argc, char** argv) {
  const bool withLog = argc == 3 && std::string_view(argv[2]) == "log";
  if (argc != 2 && !withLog) {
    std::fprintf(stderr, "usage: %s PORT [log]\n", argv[0]);
    return 2;
  }
  httpd::EngineOptions options;
  options.addr = ":" + std::string(argv[1]);
  httpd::Engine server(std::move(options), withLog ? http::LoggingMiddleware(Answer) : Answer);
  const httpd::EngineResult served = server.Start();
  std::fprintf(stderr, "%s\n", served.error.c_str());
  return 1;
}
