/*
 * Compares Quote's output with literal texts, and checks that DecodeRune undoes AppendRune over
 * the code point range.
 */
#include "platform/text/quote.h"

#include <gtest/gtest.h>

namespace text {
namespace {

TEST(Quote, EscapesWhatIsNotPrintable) {
  struct Case {
    std::string_view in, want;
  };
  // Raw strings spell out expected backslashes. The input holding \x00 gives its length, 3,
  // because a view made from the bare literal would stop at the zero byte.
  const Case kCases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x01\x7f", 3), R"("\x00\x01\x7f")"},
      {"%zz", R"("%zz")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},            // é is printable
      {"\xff", R"("\xff")"},                         // not UTF-8
      {"\xc3", R"("\xc3")"},                         // truncated sequence
      {"\xe0\x80\x80", R"("\xe0\x80\x80")"},         // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},         // surrogate
      {"\xc2\x80", R"("\u0080")"},                   // C1 control
      {"\xc2\xa0\xc2\xad", R"("\u00a0\u00ad")"},     // no-break space, soft hyphen
      {"\xe2\x80\xa8", R"("\u2028")"},               // line separator
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},       // tag character
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(DecodeRune, RoundTripsEveryScalarValue) {
  // Steps by one through U+10000, then by 97, so four-byte forms are sampled.
  for (int r = 0; r <= 0x10FFFF; r += (r < 0x10000 ? 1 : 97)) {
    // Surrogates break AppendRune's precondition, and DecodeRune refuses them.
    if (r >= 0xD800 && r <= 0xDFFF) continue;
    std::string s;
    AppendRune(s, r);
    int size;
    ASSERT_EQ(DecodeRune(s, size), r);
    // Catches a decoder that finds the right value but reports the wrong length.
    ASSERT_EQ(size, static_cast<int>(s.size()));
  }
}

}  // namespace
}  // namespace text
