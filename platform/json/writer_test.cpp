#include "platform/json/writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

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
      {"escape before a plain tail", "x\"abcdefghij", R"("x\"abcdefghij")"},
      {"escapes between plain words", "Lunch <b>with</b> Sam & Priya\tat 12",
       R"("Lunch \u003cb\u003ewith\u003c/b\u003e Sam \u0026 Priya\tat 12")"},
      {"characters between plain words", "Caf\xc3\xa9 au lait, caf\xc3\xa9 cr\xc3\xa8me",
       "\"Caf\xc3\xa9 au lait, caf\xc3\xa9 cr\xc3\xa8me\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string out = "x";
    AppendString(out, c.in);
    EXPECT_EQ(out, "x" + std::string(c.want));
    std::string room(StringBound(c.in.size()), '\0');
    room.resize(static_cast<std::size_t>(WriteString(room.data(), c.in) - room.data()));
    EXPECT_EQ(room, c.want);
  }
}

// Texts of eight bytes or more are looked at a word at a time, the last word overlapping the one
// before it: each byte, at each place in a text of each size, must come out as it does alone
// (every ASCII byte, and a character of two bytes), and the text is said to be written as it is
// exactly when it is ASCII and comes out unchanged.
TEST(AppendString, EachByteAnywhereInTextsOfEachSize) {
  std::vector<std::string> characters;
  for (int b = 0; b < 0x80; ++b) characters.emplace_back(1, static_cast<char>(b));
  characters.emplace_back("\xC3\xA9");  // é
  for (const std::string& c : characters) {
    std::string alone;
    AppendString(alone, c);
    const std::string escaped = alone.substr(1, alone.size() - 2);
    for (std::size_t size = c.size(); size <= 40; ++size) {
      for (std::size_t at = 0; at + c.size() <= size; ++at) {
        SCOPED_TRACE(testing::Message() << "byte " << int{static_cast<unsigned char>(c[0])}
                                        << " at " << at << " of " << size);
        const std::size_t after = size - at - c.size();
        const std::string in = std::string(at, 'a') + c + std::string(after, 'a');
        std::string out;
        AppendString(out, in);
        ASSERT_EQ(out, "\"" + std::string(at, 'a') + escaped + std::string(after, 'a') + "\"");
        // Said to be written as it is only when it is, and ASCII.
        const bool asIs = out == "\"" + in + "\"" && c.size() == 1;
        ASSERT_EQ(WrittenAsIs(in), asIs);
        if (asIs) {
          std::string written(in.size() + 2, '\0');
          ASSERT_EQ(WriteStringAsIs(written.data(), in), written.data() + written.size());
          ASSERT_EQ(written, out);
        }
      }
    }
  }
}

// A long text is escaped in pieces: a cut must never fall inside a sequence that is read as
// one character, wherever the sequence stands against the piece's end.
TEST(AppendString, LongTextEscapesAsOneWhereverItIsCut) {
  struct Case {
    const char* name;
    std::string_view in, want;
  };
  const Case kCases[] = {
      {"two-byte character", "\xc3\xa9", "\xc3\xa9"},
      {"four-byte character", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"line separator", "\xe2\x80\xa8", R"(\u2028)"},
      {"truncated sequence", "\xf0\x9f\x98", R"(\ufffd\ufffd\ufffd)"},
      {"continuation bytes alone", "\x80\x80\x80\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd\ufffd)"},
      {"escape", "\n", R"(\n)"},
  };
  for (const Case& c : kCases) {
    for (std::size_t pad = 240; pad <= 270; ++pad) {
      SCOPED_TRACE(testing::Message() << c.name << " after " << pad << " bytes");
      const std::string in = std::string(pad, 'a') + std::string(c.in) + std::string(300, 'b');
      std::string out;
      AppendString(out, in);
      EXPECT_EQ(out,
                "\"" + std::string(pad, 'a') + std::string(c.want) + std::string(300, 'b') + "\"");
    }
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
      {10, "10"},
      {99, "99"},
      {100, "100"},
      {1110, "1110"},
      {123456, "123456"},
      {4294967295, "4294967295"},
      {4294967296, "4294967296"},
      {-4294967296, "-4294967296"},
      {1000000000000, "1000000000000"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    std::string out = "[";
    AppendInt(out, c.in);
    EXPECT_EQ(out, "[" + std::string(c.want));
    char room[kIntBound];
    EXPECT_EQ(std::string_view(room, WriteInt(room, c.in)), c.want);
  }
}

}  // namespace
}  // namespace json
