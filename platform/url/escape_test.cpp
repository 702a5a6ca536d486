/*
 * Tests Unescape with two tables, one of texts that decode and one of malformed escapes. The first
 * test also checks that the out-parameter for a bad escape is left alone on success, the second
 * that it holds exactly the offending bytes, with either encoding.
 */
#include "platform/url/escape.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace url {
namespace {

TEST(Unescape, DecodesEscapes) {
  struct Case {
    const char* name;
    std::string_view in;
    Encoding mode;
    std::string_view want;
  };
  using std::string_view_literals::operator""sv;
  // The sv suffix on the NUL row keeps the length at 3; converted from a plain literal, the view
  // would end at the NUL.
  const Case kCases[] = {
      {"empty", "", Encoding::kQueryComponent, ""},
      {"plain", "abc", Encoding::kQueryComponent, "abc"},
      {"lower-case hex", "%2f%3a", Encoding::kPathSegment, "/:"},
      {"upper-case hex", "%2F%3A", Encoding::kPathSegment, "/:"},
      {"mixed case", "%aB%Cd", Encoding::kPathSegment, "\xab\xcd"},
      {"NUL byte", "a%00b", Encoding::kQueryComponent, "a\0b"sv},
      {"high byte", "%ff", Encoding::kQueryComponent, "\xff"},
      {"escaped percent", "100%25", Encoding::kQueryComponent, "100%"},
      {"escape at end", "a%41", Encoding::kQueryComponent, "aA"},
      {"plus in query", "a+b++", Encoding::kQueryComponent, "a b  "},
      {"plus in path", "a+b", Encoding::kPathSegment, "a+b"},
      {"escaped plus in query", "%2B", Encoding::kQueryComponent, "+"},
      {"escaped blank", "%20", Encoding::kPathSegment, " "},
      {"escape gives a percent, not read again", "%2541", Encoding::kQueryComponent, "%41"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Old content must be replaced, not extended, even for an empty input.
    std::string out = "leftover";
    std::string_view bad = "untouched";
    ASSERT_TRUE(Unescape(c.in, c.mode, out, &bad));
    EXPECT_EQ(out, c.want);
    EXPECT_EQ(bad, "untouched");
  }
}

TEST(Unescape, ReportsTheMalformedEscape) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view wantBad;
  };
  // The reported view starts at the '%' and is shorter than three bytes only where the input ends:
  // "a%4" gives "%4". In "%%41" the first '%' is followed by another, which is no digit, so "%%4"
  // is reported although "%41" alone would decode.
  const Case kCases[] = {
      {"lone percent", "%", "%"},
      {"percent at end", "abc%", "%"},
      {"one digit at end", "a%4", "%4"},
      {"non-hex digits", "%zz", "%zz"},
      {"second digit bad", "%4g", "%4g"},
      {"first digit bad", "%g4", "%g4"},
      {"three bytes at most", "x%zzzz", "%zz"},
      {"first bad escape wins", "%41%zz%yy", "%zz"},
      {"blank is no digit", "% 1", "% 1"},
      {"plus is no digit", "%+1", "%+1"},
      {"percent after percent", "%%41", "%%4"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (Encoding mode : {Encoding::kPathSegment, Encoding::kQueryComponent}) {
      std::string out;
      std::string_view bad;
      EXPECT_FALSE(Unescape(c.in, mode, out, &bad));
      EXPECT_EQ(bad, c.wantBad);
      EXPECT_FALSE(Unescape(c.in, mode, out));  // no out-parameter for the escape
    }
  }
}

}  // namespace
}  // namespace url
