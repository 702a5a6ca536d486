// Fuzz target for the multipart/form-data reader. The first input byte picks the boundary, the
// second how the body is cut into pieces; the rest is the body. The body is read whole and in
// pieces, which must give the same outcome; a refused body must leave no values. The body is
// also read whole with no memory at all, which must change nothing either: an input this small
// stays within the fields' allowance, and file parts take no room.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/multipart.h"

namespace {

// The service's.
constexpr std::int64_t kMaxMemory = 33554432;

constexpr std::string_view kBoundaries[] = {"B", "XyZ", "--", "a b", "0123456789"};

struct Outcome {
  bool ok;
  std::vector<url::Values::Pair> values;
};

// Reads `body` in pieces whose lengths come from `pattern` (0: byte by byte; else a small
// pseudo-random sequence of lengths seeded by it).
Outcome Read(std::string_view boundary, std::string_view body, unsigned pattern,
             std::int64_t maxMemory = kMaxMemory) {
  url::MultipartForm form{std::string(boundary), maxMemory};
  bool fed = true;
  unsigned state = pattern;
  for (std::size_t i = 0; fed && i < body.size();) {
    std::size_t n = body.size();
    if (pattern == 0) {
      n = 1;
    } else if (pattern != 255) {
      state = state * 1103515245u + 12345u;
      n = 1 + (state >> 16) % 17;
    }
    fed = form.Feed(body.substr(i, n));
    i += n;
  }
  const bool ok = form.Finish() && fed;
  return {ok, form.values().pairs()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view boundary = kBoundaries[data[0] % std::size(kBoundaries)];
  const unsigned pattern = data[1];
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
  const Outcome whole = Read(boundary, body, 255);
  const Outcome split = Read(boundary, body, pattern == 255 ? 0 : pattern);
  if (whole.ok != split.ok || whole.values != split.values) std::abort();
  const Outcome noMemory = Read(boundary, body, 255, 0);
  if (whole.ok != noMemory.ok || whole.values != noMemory.values) std::abort();
  if (!whole.ok && !whole.values.empty()) std::abort();
  return 0;
}
