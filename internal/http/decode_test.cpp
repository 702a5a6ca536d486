/*
 * Checks the integer readers and the period query reader of decode.h through tables of cases, with
 * SCOPED_TRACE naming the row that fails. FormInt and ParseInt64 share one digit loop and differ
 * in what they make of its failures, so both tables probe the same 64-bit edges with different
 * outcomes. The query test needs no server or body: it sets rawQuery on a bare request, the one
 * field parseQueryParams reads.
 */
#include "internal/http/decode.h"

#include <gtest/gtest.h>

#include <limits>

namespace http {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(FormInt, ReadsNumbersAndKeepsTheBoundOnOverflow) {
  struct Case {
    std::string_view in;
    std::int64_t want;
  };
  // Digits gather as a negative number, so 9223372036854775808 lands exactly on INT64_MIN. Without
  // a minus that is past the range and gives kMax before a trailing x is seen; with a minus it
  // fits, and the x then makes the result 0.
  const Case kCases[] = {
      {"7", 7},
      {"+7", 7},
      {"-7", -7},
      {"007", 7},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"abc", 0},
      {"7x", 0},
      {" 7", 0},
      {"1_000", 0},
      {"0x10", 0},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"99999999999999999999", kMax},
      {"99999999999999999999x", kMax},  // the range was passed before the x
      {"-99999999999999999999abc", kMin},
      {"922337203685477580x", 0},  // a syntax error before the range is passed
      {"9223372036854775806x", 0},
      {"9223372036854775807x", 0},     // the bound itself is no overflow
      {"9223372036854775808x", kMax},  // 2^63: passed at its last digit
      {"9223372036854775809x", kMax},
      {"+9223372036854775808;", kMax},
      {"-9223372036854775807x", 0},
      {"-9223372036854775808x", 0},  // the lower bound fits
      {"-9223372036854775809x", kMin},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(FormInt(c.in), c.want);
  }
}

TEST(ParseInt64, AcceptsOnlyWholeNumbersInRange) {
  struct Case {
    std::string_view in;
    bool ok;
    std::int64_t want;
  };
  // Numbers out of range, which FormInt turns into the nearest bound, are refused here.
  const Case kCases[] = {
      {"1", true, 1},
      {"+1", true, 1},
      {"-0", true, 0},
      {"9223372036854775807", true, kMax},
      {"-9223372036854775808", true, kMin},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"", false, 0},
      {"x", false, 0},
      {"1 ", false, 0},
      {"1.0", false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    std::int64_t got = 0;
    EXPECT_EQ(ParseInt64(c.in, got), c.ok);
    // A refused text leaves the output unwritten, so `want` counts only in rows that succeed.
    if (c.ok) {
      EXPECT_EQ(got, c.want);
    }
  }
}

// Queries read the same whether they take the path for plain text or the decoding one: each
// row pairs a plain query with one that says the same through escapes.
TEST(ParseQueryParams, PlainAndEscapedQueriesAgree) {
  struct Case {
    const char* name;
    std::string_view plain, escaped;
    bool ok;
    std::int64_t userID;
  };
  // The escapes spell plain characters: %5F is '_', %2D is '-', %37 is '7', %3D is '='. One escape
  // anywhere, even in an unrelated pair such as a=%62, is enough to make the row's second query
  // differ in form.
  const Case kCases[] = {
      {"both", "user_id=7&date=2024-01-15", "user%5Fid=7&date=2024-01-15", true, 7},
      {"other order", "date=2024-01-15&user_id=7", "date=2024%2D01-15&user_id=7", true, 7},
      {"first value counts", "user_id=7&user_id=8&date=2024-01-15",
       "user_id=7&user_id=%38&date=2024-01-15", true, 7},
      {"empty pairs", "&&user_id=7&&date=2024-01-15&", "&&user_id=%37&&date=2024-01-15&", true, 7},
      {"other keys", "a=b&user_id=7&c&date=2024-01-15", "a=%62&user_id=7&c&date=2024-01-15", true,
       7},
      {"key without value", "user_id&date=2024-01-15", "user%5Fid&date=2024-01-15", false, 0},
      {"value with =", "user_id=7=8&date=2024-01-15", "user_id=7%3D8&date=2024-01-15", false, 0},
      {"keys keep their case", "USER_ID=7&date=2024-01-15", "USER%5FID=7&date=2024-01-15", false,
       0},
      {"fragment in the value", "user_id=7&date=2024-01-15#x", "user_id=7&date=2024-01-15%23x",
       false, 0},
      {"no date", "user_id=7", "user_id=%37", false, 0},
      {"empty", "", "%41=1", false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const std::string_view query : {c.plain, c.escaped}) {
      SCOPED_TRACE(query);
      httpd::Request r;
      r.rawQuery = query;
      QueryParams got;
      const calendar::StoreError* err = parseQueryParams(r, got);
      EXPECT_EQ(err == nullptr, c.ok);
      // The user is stored before the date is parsed, so "user_id=7" alone fails with userID
      // already 7; the fields mean something only on success.
      if (c.ok && err == nullptr) {
        EXPECT_EQ(got.userID, c.userID);
        // Rows that succeed all name this day, so the table has no column for it.
        EXPECT_EQ(got.date, std::chrono::sys_days{std::chrono::year{2024} / 1 / 15});
      }
    }
  }
}

}  // namespace
}  // namespace http
