// The per-request work of the HTTP engine that isn't I/O: what one keep-alive request costs
// besides its read and its write.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/httpd/chunked.h"
#include "platform/httpd/parser.h"
#include "platform/httpd/request.h"
#include "platform/httpd/response.h"

namespace {

// What a load generator sends.
const std::string kShortHead =
    "POST /events_for_day?user_id=1&date=2024-01-15 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n";

// What a browser-like client sends with a JSON body.
const std::string kLongHead =
    "POST /create_event HTTP/1.1\r\nHost: calendar.example:8080\r\nUser-Agent: Mozilla/5.0 "
    "(X11; Linux x86_64) Gecko/20100101 Firefox/120.0\r\nAccept: application/json, "
    "text/plain, */*\r\nAccept-Language: en-US,en;q=0.5\r\nAccept-Encoding: gzip, deflate, "
    "br\r\nContent-Type: application/json\r\nContent-Length: 52\r\nOrigin: "
    "http://calendar.example:8080\r\nConnection: keep-alive\r\nReferer: "
    "http://calendar.example:8080/\r\nCookie: session=0123456789abcdef0123456789abcdef\r\n\r\n";

// Throughput is reported over the head's own bytes, so the short and long captures compare per
// byte as well as per request. The parser is built once, outside the loop, which keeps its
// construction out of the figure; Reset then starts each pass afresh.
void BM_ParseHead(benchmark::State& state, const std::string& head) {
  httpd::HeadParser p;
  for (auto _ : state) {
    p.Reset();
    benchmark::DoNotOptimize(p.Parse(head));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * head.size()));
}
BENCHMARK_CAPTURE(BM_ParseHead, short, kShortHead);
BENCHMARK_CAPTURE(BM_ParseHead, long, kLongHead);

// Same parse as BM_ParseHead plus FillRequest, so the gap between the two for one head is roughly
// the cost of filling. Parse has to run first, because FillRequest reads the head it left in the
// parser.
void BM_ParseAndFill(benchmark::State& state, const std::string& head) {
  httpd::HeadParser p;
  httpd::Request r;
  for (auto _ : state) {
    p.Reset();
    p.Parse(head);
    httpd::FillRequest(p.head(), r);
    benchmark::DoNotOptimize(r.path.data());
  }
}
BENCHMARK_CAPTURE(BM_ParseAndFill, short, kShortHead);
BENCHMARK_CAPTURE(BM_ParseAndFill, long, kLongHead);

void BM_Answer(benchmark::State& state) {
  const std::string body(static_cast<std::size_t>(state.range(0)), 'x');
  httpd::ResponseBuffer w;
  // Fetched once before the loop, so the figure leaves out the date lookup, which
  // BM_CurrentHttpDate times by itself.
  const std::string_view date = httpd::CurrentHttpDate();
  for (auto _ : state) {
    w.Reset(false);
    w.header().Set("Content-Type", "application/json");
    w.WriteHeader(200);
    w.Write(body);
    w.Settle(httpd::AnswerContext{});
    const httpd::Wire wire = w.Finish(date);
    benchmark::DoNotOptimize(wire.head.data());
  }
}
BENCHMARK(BM_Answer)->Arg(92)->Arg(2048)->Arg(16384);

void BM_CurrentHttpDate(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(httpd::CurrentHttpDate().data());
}
BENCHMARK(BM_CurrentHttpDate);

// Decodes a body of 1 MiB of payload cut into equal chunks; smaller chunks mean more size lines to
// parse for the same payload.
void BM_ChunkedDecode(benchmark::State& state) {
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  std::string in;
  char size[32];
  for (std::size_t total = 0; total < (1 << 20); total += chunk) {
    // Chunk sizes go on the wire in hexadecimal: 4096 becomes "1000", so each such chunk takes 6 +
    // 4096 + 2 = 4104 bytes, and 256 of them make up the payload.
    std::snprintf(size, sizeof size, "%zx\r\n", chunk);
    in += size + std::string(chunk, 'c') + "\r\n";
  }
  in += "0\r\n\r\n";
  std::vector<char> out(16384);
  httpd::ChunkedDecoder d(httpd::kMaxHeadBytes);
  for (auto _ : state) {
    d.Reset();
    std::string_view rest = in;
    // One call may stop before the input ends, so the loop drops what was consumed and goes on
    // until the status leaves kMore or the input is used up. Each call is handed the same output
    // buffer, and the decoded bytes are not looked at.
    while (d.status() == httpd::ChunkedDecoder::Status::kMore && !rest.empty()) {
      std::size_t consumed = 0, produced = 0;
      d.Decode(rest, out, consumed, produced);
      rest.remove_prefix(consumed);
    }
  }
  // Counts the encoded bytes, size lines and line ends included, not just the payload.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_ChunkedDecode)->Arg(16)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
