/*
 * Checks that ParseDate accepts only a ten-character year-month-day text naming a day that exists,
 * answering std::nullopt otherwise, and that the store's errors keep their texts and separate
 * addresses.
 */
#include "internal/calendar/models.h"

#include <gtest/gtest.h>

#include <string>

namespace calendar {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;

TEST(ParseDate, AcceptsExistingDays) {
  struct Case {
    const char* text;
    sys_days want;
  };
  // The default sys_days is day zero, 1970-01-01, so 1969-12-31 covers a negative day count. Year
  // 0 is a leap year because it divides by 400, as 2000 does.
  const Case kCases[] = {
      {"2024-01-15", 2024y / 1 / 15},  {"1970-01-01", sys_days{}},
      {"2024-02-29", 2024y / 2 / 29},  {"0000-02-29", 0y / 2 / 29},
      {"0000-01-01", 0y / 1 / 1},      {"9999-12-31", 9999y / 12 / 31},
      {"2000-02-29", 2000y / 2 / 29},  {"2023-12-31", 2023y / 12 / 31},
      {"1969-12-31", 1969y / 12 / 31}, {"2024-04-30", 2024y / 4 / 30},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDate(c.text), c.want);
  }
}

TEST(ParseDate, RefusesEverythingElse) {
  // Held as std::string so that the case with an embedded NUL keeps its full ten bytes; a plain C
  // string would end at nine.
  const std::string kCases[] = {
      "",
      "2023-02-29",  // not a leap year
      "1900-02-29",  // a century that is not a leap year
      "2024-02-30",
      "2024-04-31",
      "2024-13-01",
      "2024-00-10",
      "2024-01-00",
      "2024-01-32",
      "2024-1-05",
      "24-01-05",
      "+024-01-05",
      "-024-01-05",
      "2024-+1-05",
      "2024-01-+5",
      "2024-01- 5",
      "10000-01-01",
      "2024-01-05T00:00:00Z",
      "2024-01-05 ",
      " 2024-01-05",
      "2024-01-05\n",
      "2024/01/05",
      "2024.01.05",
      "20240105",
      "2024-0a-05",
      "2O24-01-05",  // letter O
      std::string("2024-01-0\0", 10),
      "\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x94-01-05",  // full-width digits
      "2024-01-15\xff",
  };
  for (const std::string& text : kCases) {
    // PrintToString escapes control bytes, so the newline and NUL cases stay readable in a
    // failure.
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(ParseDate(text), std::nullopt);
  }
}

TEST(ParseDate, RefusesEveryTruncation) {
  const std::string kDate = "2024-01-15";
  // Each n drops at least one character: n = 4 tries "2024" and "01-15". At n = 9 the suffix
  // starts at size(), which substr allows, giving an empty string.
  for (std::size_t n = 0; n < kDate.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(ParseDate(kDate.substr(0, n)), std::nullopt);
    EXPECT_EQ(ParseDate(kDate.substr(n + 1)), std::nullopt);
  }
}

TEST(StoreErrors, AreDistinctObjectsWithFixedTexts) {
  EXPECT_EQ(ErrEventNotFound.text, "event not found");
  EXPECT_EQ(ErrInvalidDate.text, "invalid date");
  EXPECT_EQ(ErrInvalidInput.text, "invalid input");
  // The store reports an error as a pointer and callers compare addresses, so two errors sharing
  // one object could not be told apart.
  EXPECT_NE(&ErrEventNotFound, &ErrInvalidDate);
  EXPECT_NE(&ErrEventNotFound, &ErrInvalidInput);
  EXPECT_NE(&ErrInvalidDate, &ErrInvalidInput);
}

}  // namespace
}  // namespace calendar
