/*
 * Formats an instant as an HTTP date by splitting it into UTC calendar fields and filling a stack
 * buffer from left to right, which is then appended in one call.
 */
#include "platform/timefmt/httpdate.h"

#include "platform/timefmt/civil_internal.h"

namespace timefmt {
namespace {

constexpr char kWeekdays[] = "SunMonTueWedThuFriSat";
constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

// Names are packed three letters each without separators, so index 4 reads bytes 12 to 14 of
// kWeekdays, "Thu".
char* PutName(char* p, const char* names, unsigned index) {
  for (unsigned i = 0; i < 3; ++i) *p++ = names[index * 3 + i];
  return p;
}

}  // namespace

void AppendHttpDate(std::string& out, std::chrono::system_clock::time_point t) {
  // Floor, unlike duration_cast, takes -500 ms to second -1 and not to 0.
  AppendHttpDate(out, std::chrono::floor<std::chrono::seconds>(t));
}

void AppendHttpDate(std::string& out, std::chrono::sys_seconds t) {
  const internal::CivilTime c = internal::SplitUtc(t);
  char buf[kHttpDateSize];
  char* p = PutName(buf, kWeekdays, c.weekday);
  *p++ = ',';
  *p++ = ' ';
  p = internal::PutDigits(p, c.day, 2);
  *p++ = ' ';
  // Months count from 1, the name table from 0.
  p = PutName(p, kMonths, static_cast<unsigned>(c.month - 1));
  *p++ = ' ';
  p = internal::PutDigits(p, c.year, 4);
  *p++ = ' ';
  p = internal::PutClock(p, c);
  *p++ = ' ';
  *p++ = 'G';
  *p++ = 'M';
  *p++ = 'T';
  out.append(buf, static_cast<std::size_t>(p - buf));
}

}  // namespace timefmt
