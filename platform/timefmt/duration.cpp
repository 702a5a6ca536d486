#include "platform/timefmt/duration.h"

#include <cstdint>

namespace timefmt {
namespace {

constexpr std::uint64_t kMicrosecond = 1000;
constexpr std::uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr std::uint64_t kSecond = 1000 * kMillisecond;

// Writes `value` in decimal at `p`; returns the end.
char* PutUnsigned(char* p, std::uint64_t value) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

// Writes `whole`, then `fraction` as `width` decimals with trailing zeros (and the point, if
// nothing is left) dropped. REQUIRES: fraction < 10^width.
char* PutDecimal(char* p, std::uint64_t whole, std::uint64_t fraction, int width) {
  p = PutUnsigned(p, whole);
  if (fraction == 0) return p;
  while (fraction % 10 == 0) {
    fraction /= 10;
    --width;
  }
  *p++ = '.';
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  return p + width;
}

char* PutText(char* p, const char* text) {
  while (*text != '\0') *p++ = *text++;
  return p;
}

// Writes the text of a duration of `ns` nanoseconds (the magnitude) at `p`; returns the end.
char* PutMagnitude(char* p, std::uint64_t ns) {
  if (ns == 0) return PutText(p, "0s");
  if (ns < kMicrosecond) return PutText(PutUnsigned(p, ns), "ns");
  if (ns < kMillisecond) {
    return PutText(PutDecimal(p, ns / kMicrosecond, ns % kMicrosecond, 3), "\xC2\xB5s");
  }
  if (ns < kSecond) return PutText(PutDecimal(p, ns / kMillisecond, ns % kMillisecond, 6), "ms");
  const std::uint64_t seconds = ns / kSecond;
  if (seconds >= 3600) p = PutText(PutUnsigned(p, seconds / 3600), "h");
  if (seconds >= 60) p = PutText(PutUnsigned(p, seconds / 60 % 60), "m");
  return PutText(PutDecimal(p, seconds % 60, ns % kSecond, 9), "s");
}

// Writes the text of `d` into `buf` (at least kMaxDurationSize bytes); returns the end.
char* PutDuration(char* buf, std::chrono::nanoseconds d) {
  const std::int64_t count = d.count();
  // The magnitude is taken in unsigned arithmetic so that the most negative count has one.
  std::uint64_t magnitude = static_cast<std::uint64_t>(count);
  char* p = buf;
  if (count < 0) {
    *p++ = '-';
    magnitude = ~magnitude + 1;
  }
  return PutMagnitude(p, magnitude);
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  char buf[kMaxDurationSize];
  return std::string(buf, PutDuration(buf, d));
}

void AppendDuration(std::string& out, std::chrono::nanoseconds d) {
  char buf[kMaxDurationSize];
  out.append(buf, PutDuration(buf, d));
}

}  // namespace timefmt
