/*
 * Appends a local timestamp: the instant is floored to its second, split into calendar fields by
 * SplitLocal and written into a stack buffer that is appended once.
 */
#include "platform/timefmt/logtime.h"

#include <ctime>

#include "platform/os/localtime.h"
#include "platform/timefmt/civil_internal.h"

namespace timefmt {
namespace {

// The local calendar fields of `t`, or its UTC fields when the C library can't convert it.
internal::CivilTime SplitLocal(std::chrono::sys_seconds t) {
  const std::time_t seconds = static_cast<std::time_t>(t.time_since_epoch().count());
  std::tm tm;
  // tm_year counts from 1900, so the accepted range -1900 to 8099 is years 0 to 9999, what four
  // digits can hold. A year outside it takes the UTC path too.
  if (!os::LocalTime(seconds, tm) || tm.tm_year < -1900 || tm.tm_year > 9999 - 1900) {
    return internal::SplitUtc(t);
  }
  // tm_mon runs from 0 to 11, CivilTime's month from 1: March arrives as 2 and leaves as 3.
  return internal::CivilTime{tm.tm_year + 1900,
                             tm.tm_mon + 1,
                             tm.tm_mday,
                             tm.tm_hour,
                             tm.tm_min,
                             tm.tm_sec,
                             static_cast<unsigned>(tm.tm_wday)};
}

}  // namespace

void AppendLogTime(std::string& out, std::chrono::system_clock::time_point t) {
  const internal::CivilTime c = SplitLocal(std::chrono::floor<std::chrono::seconds>(t));
  char buf[kLogTimeSize];
  char* p = internal::PutDigits(buf, c.year, 4);
  *p++ = '/';
  p = internal::PutDigits(p, c.month, 2);
  *p++ = '/';
  p = internal::PutDigits(p, c.day, 2);
  *p++ = ' ';
  p = internal::PutClock(p, c);
  *p++ = ' ';
  out.append(buf, static_cast<std::size_t>(p - buf));
}

}  // namespace timefmt
