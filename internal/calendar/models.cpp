/*
 * Turns date text into a day in stages, each relying on the one before: shape, digits, then
 * whether the calendar has that day.
 */
#include "internal/calendar/models.h"

namespace calendar {
namespace {

constexpr std::size_t kDateLength = 10;  // YYYY-MM-DD

// Reads `text` as unsigned decimal digits, ASCII only; nullopt when any character is not one.
std::optional<int> ReadDigits(std::string_view text) {
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Callers pass at most four digits, so this stays within 9999 and cannot overflow.
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::optional<std::chrono::sys_days> ParseDate(std::string_view text) {
  // Testing the length first keeps both index reads in range.
  if (text.size() != kDateLength || text[4] != '-' || text[7] != '-') return std::nullopt;
  const std::optional<int> year = ReadDigits(text.substr(0, 4));
  const std::optional<int> month = ReadDigits(text.substr(5, 2));
  const std::optional<int> day = ReadDigits(text.substr(8, 2));
  if (!year || !month || !day) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{*year},
                                         std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  // 2023-02-29 gets this far; without this test, sys_days would roll it over to 2023-03-01.
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days{date};
}

}  // namespace calendar
