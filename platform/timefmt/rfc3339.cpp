#include "platform/timefmt/rfc3339.h"

#include "platform/timefmt/civil_internal.h"

namespace timefmt {

void AppendRfc3339(std::string& out, std::chrono::sys_seconds t) {
  const internal::CivilTime c = internal::SplitUtc(t);
  char buf[kRfc3339Size];
  char* p = internal::PutDigits(buf, c.year, 4);
  *p++ = '-';
  p = internal::PutDigits(p, c.month, 2);
  *p++ = '-';
  p = internal::PutDigits(p, c.day, 2);
  *p++ = 'T';
  p = internal::PutClock(p, c);
  *p++ = 'Z';
  out.append(buf, static_cast<std::size_t>(p - buf));
}

}  // namespace timefmt
