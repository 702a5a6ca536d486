#include "platform/json/writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace json {
namespace {

using namespace std::string_view_literals;

TEST(AppendString, EscapesEachClass) {
  struct Case {
    const char* name;
    std::string_view in, want;
  };
  const Case kCases[] = {
      {"empty", "", R"("")"},
      {"plain", "Dentist at 10", R"("Dentist at 10")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls", "\x00\x01\x0b\x1f"sv, R"("\u0000\u0001\u000b\u001f")"},
      {"HTML characters", "<b>&", R"("\u003cb\u003e\u0026")"},
      {"apostrophe, DEL and slash stay", "'\x7f/", "\"'\x7f/\""},
      {"valid UTF-8 stays", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"line and paragraph separators",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       R"("a\u2028b\u2029")"},
      {"neighbours of the separators stay", "\xe2\x80\xa7\xe2\x80\xaa",
       "\"\xe2\x80\xa7\xe2\x80\xaa\""},
      {"invalid byte",
       "a\xff"
       "b",
       R"("a\ufffdb")"},
      {"truncated sequence: one per byte", "\xe2\x82", R"("\ufffd\ufffd")"},
      {"overlong form", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"UTF-8 surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"lone continuation then valid", "\x80\xc3\xa9", "\"\\ufffd\xc3\xa9\""},
      {"escape at the end", "ab\n", R"("ab\n")"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string out = "x";
    AppendString(out, c.in);
    EXPECT_EQ(out, "x" + std::string(c.want));
  }
}

TEST(AppendInt, WritesDecimal) {
  struct Case {
    std::int64_t in;
    std::string_view want;
  };
  const Case kCases[] = {
      {0, "0"},
      {7, "7"},
      {-42, "-42"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    std::string out = "[";
    AppendInt(out, c.in);
    EXPECT_EQ(out, "[" + std::string(c.want));
  }
}

}  // namespace
}  // namespace json
