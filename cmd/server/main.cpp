// calendar-server: keeps users' calendar events in memory and serves them over HTTP/1.1 until
// an interrupt or terminate signal stops it gracefully.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/calendar/service.h"
#include "internal/http/server.h"
#include "pkg/logger/logger.h"
#include "platform/flag/flag.h"
#include "platform/os/descriptors.h"
#include "platform/os/end.h"
#include "platform/os/memory.h"
#include "platform/os/output.h"
#include "platform/os/stop.h"

namespace {

constexpr std::int64_t kDefaultPort = 8080;
constexpr auto kShutdownTimeout = std::chrono::seconds(30);
// Blocks this large or larger (a long answer, a large head's buffer) are the system's again as
// soon as they are freed.
constexpr std::size_t kLargeBlock = 128 * 1024;

// Reads the command line; a bad one or a help request ends the process here.
std::int64_t ParsePort(int argc, char** argv) {
  flag::FlagSet flags(argc > 0 ? argv[0] : "calendar-server");
  const std::int64_t* port = flags.Int64("port", kDefaultPort, "HTTP server port");
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  switch (flags.Parse(args)) {
    case flag::FlagSet::Result::kOk:
      return *port;
    case flag::FlagSet::Result::kHelp:
      os::WriteAll(os::kStandardError, flags.Usage());
      os::EndProcess(0);
    case flag::FlagSet::Result::kError:
      break;
  }
  os::WriteAll(os::kStandardError, flags.error() + "\n" + flags.Usage());
  os::EndProcess(2);
}

}  // namespace

int main(int argc, char** argv) {
  os::OpenClosedStandardStreams();
  os::IgnoreBrokenPipes();
  const std::int64_t port = ParsePort(argc, argv);
  os::RaiseDescriptorLimit();
  os::MapLargeBlocksApart(kLargeBlock);
  logger::InitDefault();
  os::CatchStopRequests();

  std::shared_ptr<calendar::Service> store = calendar::NewService();
  std::unique_ptr<http::Server> server = http::NewServer(port, store);

  std::thread([&server] {
    const httpd::EngineResult served = server->Start();
    if (!served.ok()) {
      logger::Error().Print("Server failed to start: " + served.error);
      os::EndProcess(1);
    }
  }).detach();

  os::WaitForStop();
  logger::Info().Print("Shutting down server...");
  const auto stopped = server->Stop(std::chrono::steady_clock::now() + kShutdownTimeout);
  if (!stopped.ok()) logger::Error().Print("Server forced to shutdown: " + stopped.error);
  logger::Info().Print("Server exited");
  // Handlers may still be running on the server's threads: end the process without running
  // destructors under them. Every log line has already been written unbuffered.
  os::EndProcess(0);
}
