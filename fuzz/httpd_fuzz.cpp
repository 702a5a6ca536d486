// Fuzz target for the request-head parser and the chunked body decoder: whatever the bytes,
// neither may crash, feeding them whole, in two pieces or byte by byte must give the same
// outcome, and a Content-Length the parser accepts is the value its digits say.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/httpd/chunked.h"
#include "platform/httpd/httpd.h"
#include "platform/httpd/parser.h"
#include "platform/httpd/token.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// A length the parser accepted is the decimal value of the Content-Length digits, read whole:
// compared as text, so that no arithmetic here can wrap the way a faulty reader would.
void CheckLength(const httpd::Head& h) {
  if (h.contentLength < 0) return;  // chunked
  for (const auto& [n, v] : h.header) {
    if (n.size() != 14 || !httpd::EqualFold(n, "Content-Length")) continue;
    std::string_view digits = v;
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    Check(digits == std::to_string(h.contentLength));
    return;
  }
  Check(h.contentLength == 0);
}

// One head parse, summed up as text so two runs can be compared.
std::string ParseHead(std::string_view data, const std::vector<std::size_t>& cuts) {
  httpd::HeadParser p;
  httpd::HeadParser::Status st = httpd::HeadParser::Status::kNeedMore;
  std::string copy;
  for (std::size_t cut : cuts) {
    copy.assign(data.substr(0, cut));  // a fresh copy: the parser must keep no pointers
    st = p.Parse(copy);
    if (st != httpd::HeadParser::Status::kNeedMore) break;
  }
  // Once decided, the head views the bytes that decided it.
  if (st == httpd::HeadParser::Status::kNeedMore) {
    copy.assign(data);
    st = p.Parse(copy);
  }
  if (st == httpd::HeadParser::Status::kError) {
    Check(!httpd::RawAnswer(p.error()).empty());
    return "error " + std::to_string(static_cast<int>(p.error()));
  }
  if (st == httpd::HeadParser::Status::kNeedMore) return "more";
  const httpd::Head& h = p.head();
  Check(h.size <= copy.size() && h.size > 0 && copy[h.size - 1] == '\n');
  auto inside = [&](std::string_view v) {
    return v.empty() || (v.data() >= copy.data() && v.data() + v.size() <= copy.data() + h.size);
  };
  Check(inside(h.method) && inside(h.target) && inside(h.rawPath) && inside(h.rawQuery) &&
        inside(h.host));
  CheckLength(h);
  std::string s = std::string(h.method) + "|" + std::string(h.target) + "|" +
                  std::string(h.rawPath) + "|" + std::string(h.rawQuery) + "|" +
                  std::string(h.host) + "|" + std::to_string(h.protoMinor) + "|" +
                  std::to_string(h.contentLength) + "|" + std::to_string(h.size) +
                  (h.closeRequested ? "c" : "") + (h.keepAlive10 ? "k" : "") +
                  std::to_string(static_cast<int>(h.expect));
  for (const auto& [n, v] : h.header) {
    Check(inside(n) && inside(v));
    s += "|" + std::string(n) + "=" + std::string(v);
  }
  return s;
}

std::string DecodeChunked(std::string_view data, const std::vector<std::size_t>& cuts,
                          std::size_t room) {
  httpd::ChunkedDecoder d(4096);
  std::vector<char> out(room);
  std::string body;
  std::size_t begin = 0;
  auto st = httpd::ChunkedDecoder::Status::kMore;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(data.size());
  for (std::size_t end : ends) {
    while (begin < end && st == httpd::ChunkedDecoder::Status::kMore) {
      std::size_t consumed = 0, produced = 0;
      st = d.Decode(data.substr(begin, end - begin), out, consumed, produced);
      Check(consumed <= end - begin && produced <= room && produced <= consumed);
      body.append(out.data(), produced);
      begin += consumed;
      if (consumed == 0) break;
    }
  }
  return std::to_string(static_cast<int>(st)) + "|" + std::to_string(begin) + "|" + body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t cut = (bytes[0] | (bytes[1] << 8)) % (size - 1);
  const std::string_view data(reinterpret_cast<const char*>(bytes) + 2, size - 2);

  const std::string whole = ParseHead(data, {});
  Check(ParseHead(data, {cut}) == whole);
  if (data.size() <= 512) {
    std::vector<std::size_t> every;
    for (std::size_t n = 1; n < data.size(); ++n) every.push_back(n);
    Check(ParseHead(data, every) == whole);
  }

  const std::size_t room = 1 + bytes[0] % 64;
  const std::string decoded = DecodeChunked(data, {}, 4096);
  Check(DecodeChunked(data, {cut}, room) == decoded);
  if (data.size() <= 512) {
    std::vector<std::size_t> every;
    for (std::size_t n = 1; n < data.size(); ++n) every.push_back(n);
    Check(DecodeChunked(data, every, room) == decoded);
  }
  return 0;
}
