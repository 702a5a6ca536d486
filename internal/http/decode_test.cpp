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
      {"922337203685477580x", 0},       // a syntax error before the range is passed
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(formInt(c.in), c.want);
  }
}

TEST(ParseInt64, AcceptsOnlyWholeNumbersInRange) {
  struct Case {
    std::string_view in;
    bool ok;
    std::int64_t want;
  };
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
    EXPECT_EQ(parseInt64(c.in, got), c.ok);
    if (c.ok) {
      EXPECT_EQ(got, c.want);
    }
  }
}

}  // namespace
}  // namespace http
