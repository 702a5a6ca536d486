/*
 * Writes a UTC instant as RFC 3339 text straight into the caller's buffer; the string version
 * passes a stack buffer to the same writer.
 */
#include "platform/timefmt/rfc3339.h"

#include "platform/timefmt/civil_internal.h"

namespace timefmt {

char* WriteRfc3339(char* to, std::chrono::sys_seconds t) {
  const internal::CivilTime c = internal::SplitUtc(t);
  char* p = internal::PutDigits(to, c.year, 4);
  *p++ = '-';
  p = internal::PutDigits(p, c.month, 2);
  *p++ = '-';
  p = internal::PutDigits(p, c.day, 2);
  *p++ = 'T';
  p = internal::PutClock(p, c);
  *p++ = 'Z';
  return p;
}

void AppendRfc3339(std::string& out, std::chrono::sys_seconds t) {
  char buf[kRfc3339Size];
  // The buffer has no terminating NUL; the returned end pointer gives the length.
  out.append(std::string_view(buf, WriteRfc3339(buf, t)));
}

}  // namespace timefmt
