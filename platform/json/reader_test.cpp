/*
 * Runs FirstValueReader over tables of inputs and compares both the final status and the text,
 * which is the value kept or the error message. Most cases go through Read, which feeds a list of
 * pieces to a fresh reader and then ends the stream. The ExpectAnySplitGives and
 * ExpectFewSplitsGive helpers call it with the same input cut in different ways, since the result
 * must not depend on where a piece ends. The remaining tests drive a reader directly, to look at
 * the status between calls, at what happens after the end, or at the mode that empties nested
 * containers.
 */
#include "platform/json/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace json {
namespace {

using namespace std::string_view_literals;
using Status = FirstValueReader::Status;

// What a reader made of a whole stream: kDone with the value, or kError with the error text.
struct Outcome {
  Status status;
  // The value's bytes for kDone, the error text otherwise. Equality covers both members, so the
  // right status with the wrong text still fails.
  std::string text;
  bool operator==(const Outcome&) const = default;
};

// Lets a failed EXPECT_EQ print an Outcome in words. GoogleTest finds it by argument-dependent
// lookup, so it has to stay in the namespace of Outcome.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << (o.status == Status::kDone    ? "done: "
                : o.status == Status::kError ? "error: "
                                             : "more: ")
            << o.text;
}

Outcome Read(const std::vector<std::string_view>& pieces) {
  FirstValueReader reader;
  // Starting from kMore matters when there are no pieces at all: the byte-by-byte reading of ""
  // gives an empty vector, and Finish must still be called to get "EOF".
  Status status = Status::kMore;
  // Feeding goes on after kDone or kError, so each case with leftover pieces also checks that they
  // are ignored and that the status of the last Feed is still the final one.
  for (std::string_view piece : pieces) status = reader.Feed(piece);
  if (status == Status::kMore) status = reader.Finish();
  // The value is copied because value() points into the reader, which is destroyed on return.
  return {status, status == Status::kDone ? std::string(reader.value()) : reader.error()};
}

// Reads `input` whole, in two pieces cut at every position (an empty piece first and last)
// and byte by byte, and expects `want` every time.
void ExpectAnySplitGives(std::string_view input, const Outcome& want) {
  EXPECT_EQ(Read({input}), want) << "whole";
  // With n bytes this makes n + 1 readings, the last with an empty second piece. For "123abc" cut
  // at 3, the first piece "123" leaves the number open and only the 'a' of the second piece ends
  // it. The cost grows with the square of the length, so this suits short inputs.
  for (std::size_t cut = 0; cut <= input.size(); ++cut) {
    EXPECT_EQ(Read({input.substr(0, cut), input.substr(cut)}), want) << "cut at " << cut;
  }
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < input.size(); ++i) bytes.push_back(input.substr(i, 1));
  EXPECT_EQ(Read(bytes), want) << "byte by byte";
}

TEST(FirstValueReader, FindsTheFirstValue) {
  struct Case {
    std::string_view in, want;
  };
  // Many inputs carry a tail that would be an error if it were read as part of the value, so a
  // reader that goes one byte too far fails here. In "-12.0]" the bracket ends the number and is
  // not kept; in "nullnull" the value is complete at the fourth byte.
  const Case kCases[] = {
      {"0", "0"},
      {"-0", "-0"},
      {"123", "123"},
      {"123abc", "123"},  // a top-level number ends at the first byte that can't continue it
      {"01", "0"},
      {"1.5e+10,", "1.5e+10"},
      {"-12.0]", "-12.0"},
      {"0e0", "0e0"},
      {"1E-2 ", "1E-2"},
      {"-9.99e99x", "-9.99e99"},
      {" \t\r\n true", "true"},
      {"false", "false"},
      {"nullnull", "null"},
      {"truex", "true"},
      {R"("a\"b\/\\\u00e9\n" rest)", R"("a\"b\/\\\u00e9\n")"},
      {"\"\xff\x7f\xc3\xa9\"", "\"\xff\x7f\xc3\xa9\""},  // any byte from 0x20 up is string text
      {"{}", "{}"},
      {"[]", "[]"},
      {" { } ", "{ }"},
      {"[ 1 , 2 ]", "[ 1 , 2 ]"},
      {R"({ "a" : 1 })", R"({ "a" : 1 })"},
      {R"({"a":[1,{"b":null}],"c":"d"}garbage)", R"({"a":[1,{"b":null}],"c":"d"})"},
      {R"({"":[[],{},"",0,-1.5,true,false,null]})", R"({"":[[],{},"",0,-1.5,true,false,null]})"},
      {"{}\xff", "{}"},  // never looked at
      {"[0]1", "[0]"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    ExpectAnySplitGives(c.in, {Status::kDone, std::string(c.want)});
  }
}

TEST(FirstValueReader, ReportsErrors) {
  struct Case {
    std::string_view in, want;
  };
  // The first group fails only at the end of the stream, the second at a definite byte. Context
  // decides the message: "01" at the top level gives 0, but in "[01]" the 0 ends the number and
  // the 1 then stands where a comma or bracket is due. The sv suffix on the input with \x00 keeps
  // the bytes after the NUL, which conversion from a plain literal would cut off.
  const Case kCases[] = {
      {"", "EOF"},
      {" \t\r\n ", "EOF"},
      {"{", "unexpected EOF"},
      {"[", "unexpected EOF"},
      {" [ ", "unexpected EOF"},
      {R"({"a":1)", "unexpected EOF"},
      {R"({"a":1,)", "unexpected EOF"},
      {R"({"a")", "unexpected EOF"},
      {R"({"a":)", "unexpected EOF"},
      {"[1", "unexpected EOF"},
      {"[1,", "unexpected EOF"},
      {"-", "unexpected EOF"},
      {"1.", "unexpected EOF"},
      {"-0.", "unexpected EOF"},
      {"1e", "unexpected EOF"},
      {"1e+", "unexpected EOF"},
      {"tru", "unexpected EOF"},
      {"nul", "unexpected EOF"},
      {R"("abc)", "unexpected EOF"},
      {R"("\)", "unexpected EOF"},
      {R"("\u12)", "unexpected EOF"},

      {"x", "invalid character 'x' looking for beginning of value"},
      {"]", "invalid character ']' looking for beginning of value"},
      {"+1", "invalid character '+' looking for beginning of value"},
      {".5", "invalid character '.' looking for beginning of value"},
      {"\f1", "invalid character '\\f' looking for beginning of value"},
      {"<b>", "invalid character '<' looking for beginning of value"},
      {"user_id=7", "invalid character 'u' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"[,", "invalid character ',' looking for beginning of value"},
      {R"({"a":})", "invalid character '}' looking for beginning of value"},
      {"{x}", "invalid character 'x' looking for beginning of object key string"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {"{'a':1}", R"(invalid character '\'' looking for beginning of object key string)"},
      {"{1:1}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a""b"})", R"(invalid character '"' after object key)"},
      {R"({"a",1})", "invalid character ',' after object key"},
      {R"({"a":1 "b":2})", R"(invalid character '"' after object key:value pair)"},
      {R"({"a":1])", "invalid character ']' after object key:value pair"},
      {R"({"a":1:)", "invalid character ':' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[01]", "invalid character '1' after array element"},
      {"[1}", "invalid character '}' after array element"},
      {"[true false]", "invalid character 'f' after array element"},
      {"\"a\x01\"", "invalid character '\\x01' in string literal"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {"\"\n", "invalid character '\\n' in string literal"},
      {"\"\x1f\"", "invalid character '\\x1f' in string literal"},
      {"\"\x00\""sv, "invalid character '\\x00' in string literal"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\U0041")", "invalid character 'U' in string escape code"},
      {R"("\'")", R"(invalid character '\'' in string escape code)"},
      {R"("\u12g4")", R"(invalid character 'g' in \u hexadecimal character escape)"},
      {R"("\u")", R"(invalid character '"' in \u hexadecimal character escape)"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"--1", "invalid character '-' in numeric literal"},
      {"[-]", "invalid character ']' in numeric literal"},
      {"1.a", "invalid character 'a' after decimal point in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1ea", "invalid character 'a' in exponent of numeric literal"},
      {"1e+a", "invalid character 'a' in exponent of numeric literal"},
      {"1e+-1", "invalid character '-' in exponent of numeric literal"},
      {"1.5E ", "invalid character ' ' in exponent of numeric literal"},
      {"tx", "invalid character 'x' in literal true (expecting 'r')"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"tru ", "invalid character ' ' in literal true (expecting 'e')"},
      {"fAlse", "invalid character 'A' in literal false (expecting 'a')"},
      {"fals0", "invalid character '0' in literal false (expecting 'e')"},
      {"nill", "invalid character 'i' in literal null (expecting 'u')"},
      {"nul x", "invalid character ' ' in literal null (expecting 'l')"},
      {"[tru]", "invalid character ']' in literal true (expecting 'e')"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    // The message names the byte and its context but no position, so one expected text serves for
    // every cut.
    ExpectAnySplitGives(c.in, {Status::kError, std::string(c.want)});
  }
}

// The offending byte is shown as the code point of the same number, quoted as a character.
TEST(FirstValueReader, QuotesTheOffendingByte) {
  struct Case {
    std::string_view in, shown;
  };
  // Raw strings such as '\x01' hold a real backslash, as the message shows it. Printable
  // characters from 0x80 up appear in UTF-8, so one input byte becomes two: 0xA1 gives C2 A1 and
  // 0xFF gives C3 BF. Only the first byte of an input is reported, hence C3 83 (U+00C3) for the
  // pair C3 A9.
  const Case kCases[] = {
      {"'", R"('\'')"},
      {R"(\)", R"('\\')"},
      {"\x00"sv, R"('\x00')"},
      {"\x01", R"('\x01')"},
      {"\a", R"('\a')"},
      {"\v", R"('\v')"},
      {"\x1b", R"('\x1b')"},
      {"\x7f", R"('\x7f')"},
      {"\x80", R"('\u0080')"},
      {"\x9f", R"('\u009f')"},
      {"\xa0", R"('\u00a0')"},
      {"\xad", R"('\u00ad')"},
      {"\xa1", "'\xc2\xa1'"},            // inverted exclamation mark, printable
      {"\xc3\xa9", "'\xc3\x83'"},        // the first byte of UTF-8 e-acute, shown as U+00C3
      {"\xef\xbb\xbf{}", "'\xc3\xaf'"},  // a byte order mark is not white space
      {"\xff", "'\xc3\xbf'"},
      {"~", "'~'"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.shown);
    // Each input fails at its first byte, where a value is due, so the context is the same for the
    // whole table.
    ExpectAnySplitGives(c.in, {Status::kError, "invalid character " + std::string(c.shown) +
                                                   " looking for beginning of value"});
  }
}

// Containers, strings and literals are complete at their last byte: no byte after them (nor
// the end of the stream) is needed. A top-level number needs one or the other.
TEST(FirstValueReader, TellsDoneAtTheLastByteOfTheValue) {
  // There is no bare number here, because it would still be kMore after its last digit.
  const std::string_view kInputs[] = {R"({"a":[1]})", "[]", R"("x")", "true", "null", " {} "};
  for (std::string_view in : kInputs) {
    SCOPED_TRACE(in);
    FirstValueReader reader;
    // Index of the value's last byte, leaving out trailing blanks: 2 for " {} ".
    const std::size_t last = in.find_last_not_of(' ');
    // ASSERT rather than EXPECT, so that a reader that finishes too early stops the test at once
    // instead of failing again on the checks below.
    for (std::size_t i = 0; i < last; ++i) ASSERT_EQ(reader.Feed(in.substr(i, 1)), Status::kMore);
    EXPECT_EQ(reader.Feed(in.substr(last, 1)), Status::kDone);
    // Were these bytes scanned, the 'g' could not begin a value and the status would turn to
    // kError.
    EXPECT_EQ(reader.Feed("garbage"), Status::kDone);
    EXPECT_EQ(reader.Finish(), Status::kDone);
    // Leading blanks must be gone too: for " {} " the expected part starts at 1 and has 2 + 1 - 1
    // = 2 bytes, "{}".
    EXPECT_EQ(reader.value(),
              in.substr(in.find_first_not_of(' '), last + 1 - in.find_first_not_of(' ')));
    EXPECT_EQ(reader.error(), "");
  }
}

TEST(FirstValueReader, FirstLevelKeepsNestedContainersEmpty) {
  struct Case {
    std::string_view in, want;
  };
  // Blanks inside a nested container go with its contents, while those between first-level members
  // stay. Brackets within a string are text and open nothing. An empty `want` marks an input that
  // must fail.
  const Case kCases[] = {
      {R"({"a":[1,[2,{"b":3}]],"c":"[x]","d":{"e":{}},"f":1})",
       R"({"a":[],"c":"[x]","d":{},"f":1})"},
      {R"([[1],2,{"x":[]}])", R"([[],2,{}])"},
      {R"({"a":[ 1 ] , "b" : { } })", R"({"a":[] , "b" : {} })"},
      {R"("[{}]")", R"("[{}]")"},
      {"12", "12"},
      {R"({"a":[1,}]})", ""},  // errors are found inside what is not kept
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    const std::string_view in = c.in;
    // A cut may fall inside a nested container, so the reader has to remember from one Feed to the
    // next that it is dropping bytes.
    for (std::size_t cut = 0; cut <= in.size(); ++cut) {
      FirstValueReader reader(FirstValueReader::Keep::kFirstLevel);
      if (reader.Feed(in.substr(0, cut)) == Status::kMore) reader.Feed(in.substr(cut));
      // Needed for "12", which is complete only when the stream ends. For the others it returns
      // the status already reached.
      reader.Finish();
      EXPECT_EQ(reader.value(), c.want) << "cut at " << cut;
      // Only the presence of an error is checked: there must be one exactly when no value is
      // expected.
      EXPECT_EQ(reader.error().empty(), !c.want.empty()) << "cut at " << cut;
    }
  }
}

TEST(FirstValueReader, TopLevelNumberEndsAtEndOfStream) {
  FirstValueReader reader;
  EXPECT_EQ(reader.Feed("12"), Status::kMore);
  // The digits so far are held but not shown, since value() stays empty until kDone; the next
  // piece may still lengthen the number.
  EXPECT_EQ(reader.value(), "");
  EXPECT_EQ(reader.Feed("3"), Status::kMore);
  EXPECT_EQ(reader.Finish(), Status::kDone);
  EXPECT_EQ(reader.value(), "123");
  EXPECT_EQ(reader.Finish(), Status::kDone);
}

TEST(FirstValueReader, ErrorSticks) {
  FirstValueReader reader;
  EXPECT_EQ(reader.Feed("[1 x"), Status::kError);
  // This bracket would close the array if the reader went on after the error.
  EXPECT_EQ(reader.Feed("]"), Status::kError);
  EXPECT_EQ(reader.Finish(), Status::kError);
  // Finish must not replace the first message with "unexpected EOF", although the array was never
  // closed.
  EXPECT_EQ(reader.error(), "invalid character 'x' after array element");
  EXPECT_EQ(reader.value(), "");
}

std::string Repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Deep inputs are long: they are read whole, byte by byte and cut at a few places.
void ExpectFewSplitsGive(std::string_view input, const Outcome& want) {
  EXPECT_EQ(Read({input}), want) << "whole";
  // The input must not be empty: size() - 1 would wrap around and substr would throw. The last cut
  // puts the final byte in a piece of its own, which for the inputs one level too deep is the
  // offending one. Trying every cut on the 20000 bytes of `arrays` would mean feeding some 400
  // million bytes.
  for (std::size_t cut : {std::size_t{1}, input.size() / 3, input.size() / 2, input.size() - 1}) {
    EXPECT_EQ(Read({input.substr(0, cut), input.substr(cut)}), want) << "cut at " << cut;
  }
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < input.size(); ++i) bytes.push_back(input.substr(i, 1));
  EXPECT_EQ(Read(bytes), want) << "byte by byte";
}

TEST(FirstValueReader, LimitsDepth) {
  // Exactly kMaxDepth levels are open at the middle, the deepest nesting that must still be
  // accepted.
  const std::string arrays = Repeat("[", kMaxDepth) + Repeat("]", kMaxDepth);
  ExpectFewSplitsGive(arrays, {Status::kDone, arrays});

  // Each repeat opens two levels, an object and an array, so half as many reach the limit: 5000
  // repeats for 10000 levels. This relies on kMaxDepth being even; with an odd limit the division
  // would round down and the '{' added in the error case below would still fit.
  const std::string mixed = Repeat(R"({"a":[)", kMaxDepth / 2) + Repeat("]}", kMaxDepth / 2);
  ExpectFewSplitsGive(mixed, {Status::kDone, mixed});

  ExpectFewSplitsGive(Repeat("[", kMaxDepth + 1),
                      {Status::kError, "invalid character '[' exceeded max depth"});
  ExpectFewSplitsGive(Repeat(R"({"a":[)", kMaxDepth / 2) + "{",
                      {Status::kError, "invalid character '{' exceeded max depth"});
  // The limit is on open levels, not on how many have been opened in all.
  const std::string wide = "[" + Repeat("[[]],", 3 * kMaxDepth) + "0]";
  // 60001 containers are opened in all, one outer and two in each of 30000 repeats, but never more
  // than three at a time. The final 0 is there because a bracket right after a comma is an error.
  ExpectFewSplitsGive(wide, {Status::kDone, wide});
}

TEST(FirstValueReader, RefusesHostileNesting) {
  const std::string deep = Repeat("[", 1000000);
  // The error comes at byte 10001 and the rest of the piece is ignored. The parentheses around
  // Outcome keep the macro from taking the comma inside the braces as an argument separator.
  EXPECT_EQ(Read({deep}), (Outcome{Status::kError, "invalid character '[' exceeded max depth"}));
  // The empty key is valid, so each repeat adds one object level and leaves a value due, which the
  // next '{' begins.
  const std::string deepObjects = Repeat(R"({"":)", 1000000);
  EXPECT_EQ(Read({deepObjects}),
            (Outcome{Status::kError, "invalid character '{' exceeded max depth"}));
}

}  // namespace
}  // namespace json
