// Checks the date text form reader, ParseDate, against a plain check written here: exactly ten
// bytes "YYYY-MM-DD" of digits and two hyphens, month 1-12, day within that month of that year
// (Gregorian leap years, extended back to year 0). An accepted text must denote the day this
// file counts for it, and must read back as the same text, both through the calendar types and
// through the RFC 3339 writer that answers carry dates in.
//
// Besides the input itself, each run also builds a valid date from a hash of the input and
// checks that it is accepted and that the day after the month's last is refused.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "internal/calendar/models.h"
#include "platform/timefmt/rfc3339.h"

namespace {

void Check(bool ok, const char* what, std::string_view text) {
  if (ok) return;
  std::fprintf(stderr, "date_fuzz: %s: \"%.*s\"\n", what, static_cast<int>(text.size()),
               text.data());
  std::abort();
}

bool IsLeap(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days from 0000-01-01 to the first day of year y (y >= 0).
std::int64_t DaysBeforeYear(int y) {
  const std::int64_t leapYears = (y + 3) / 4 - (y + 99) / 100 + (y + 399) / 400;  // in [0, y)
  return std::int64_t{365} * y + leapYears;
}

// Days from 1970-01-01 to the given day.
std::int64_t DaysSinceEpoch(int y, int m, int d) {
  std::int64_t days = DaysBeforeYear(y) - DaysBeforeYear(1970);
  for (int month = 1; month < m; ++month) days += DaysInMonth(y, month);
  return days + d - 1;
}

struct Date {
  int year, month, day;
};

std::optional<Date> Reference(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  const Date d{number(0, 4), number(5, 2), number(8, 2)};
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > DaysInMonth(d.year, d.month)) {
    return std::nullopt;
  }
  return d;
}

std::string Text(int y, int m, int d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

void CheckText(std::string_view text) {
  const std::optional<std::chrono::sys_days> got = calendar::ParseDate(text);
  const std::optional<Date> want = Reference(text);
  Check(got.has_value() == want.has_value(), got ? "accepted" : "refused", text);
  if (!got) return;

  Check(got->time_since_epoch().count() == DaysSinceEpoch(want->year, want->month, want->day),
        "wrong day", text);
  const std::chrono::year_month_day ymd{*got};
  Check(Text(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
             static_cast<int>(static_cast<unsigned>(ymd.day()))) == text,
        "calendar form differs", text);
  std::string written;
  timefmt::AppendRfc3339(written, std::chrono::sys_seconds{*got});
  Check(written == std::string(text) + "T00:00:00Z", "written form differs", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckText(input);

  std::uint32_t h = 2166136261u;
  for (unsigned char c : input) h = (h ^ c) * 16777619u;
  const int y = static_cast<int>(h % 10000);
  const int m = static_cast<int>(h / 10000 % 12) + 1;
  const int last = DaysInMonth(y, m);
  const int d = static_cast<int>(h / 120000 % static_cast<std::uint32_t>(last)) + 1;
  const std::string valid = Text(y, m, d);
  Check(calendar::ParseDate(valid).has_value(), "refused a valid date", valid);
  CheckText(valid);
  CheckText(Text(y, m, last + 1));
  return 0;
}
