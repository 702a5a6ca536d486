/*
 * Checks FlagSet through its public calls alone: declare options, parse a list of arguments, then
 * read the result, the value behind the returned pointer, the error text and the usage text. Most
 * cases are rows of tables, each run against a freshly built set, because values set by one Parse
 * stay in the set for the next. The literal tables reach the integer reader by way of a whole
 * argument, so they also cover how a fault is worded in the error.
 */
#include "platform/flag/flag.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace flag {
namespace {

using Result = FlagSet::Result;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The server's command line: one option, port.
struct ServerFlags {
  // Must stay declared before `port`: members are initialized in declaration order, and the next
  // initializer calls into this set.
  FlagSet set{"calendar-server"};
  // Points into `set`, so it is valid only as long as this struct. FlagSet can't be copied, so
  // neither can the struct, and the pointer can't end up referring to another object's set.
  std::int64_t* port = set.Int64("port", 8080, "HTTP server port");

  // Takes a vector so that tests can pass a braced list; the vector keeps the views alive for the
  // call, while the characters they view belong to the caller.
  Result Parse(std::vector<std::string_view> args) { return set.Parse(args); }
};

TEST(FlagSet, UsageText) {
  ServerFlags flags;
  EXPECT_EQ(flags.set.Usage(),
            "Usage of calendar-server:\n"
            "  -port int\n"
            "    \tHTTP server port (default 8080)\n");

  FlagSet set("./bin/x");
  // Declared in reverse name order, so the expected text shows that Usage sorts by name.
  set.Int64("zeta", -3, "last");
  set.Int64("alpha", 0, "first");
  EXPECT_EQ(set.Usage(),
            "Usage of ./bin/x:\n"
            "  -alpha int\n"
            "    \tfirst (default 0)\n"
            "  -zeta int\n"
            "    \tlast (default -3)\n");
}

TEST(FlagSet, ParsesArguments) {
  struct Case {
    std::vector<std::string_view> args;
    Result want;
    // Expected after every outcome, faults included: 8080 means that no argument set it.
    std::int64_t port;
    const char* error;
  };
  // Where parsing stops shows in the port. With "-port=1", "-h", "-port=2" it stays 1, since help
  // returns before the third argument is read. "-help=yes" still asks for help because the name is
  // cut at the equals sign before it is looked up.
  const Case kCases[] = {
      {{}, Result::kOk, 8080, ""},
      {{"-port", "9000"}, Result::kOk, 9000, ""},
      {{"--port", "9000"}, Result::kOk, 9000, ""},
      {{"-port=9000"}, Result::kOk, 9000, ""},
      {{"--port=9000"}, Result::kOk, 9000, ""},
      {{"-port", "-5"}, Result::kOk, -5, ""},
      {{"-port", "0x1F90"}, Result::kOk, 8080, ""},
      {{"-port=1", "-port", "2", "--port=3"}, Result::kOk, 3, ""},
      // What ends parsing, silently.
      {{"extra", "-port", "9000"}, Result::kOk, 8080, ""},
      {{"-port=1", "stray", "-port=2"}, Result::kOk, 1, ""},
      {{"-", "-port=1"}, Result::kOk, 8080, ""},
      {{"", "-port=1"}, Result::kOk, 8080, ""},
      {{"--", "-port=1"}, Result::kOk, 8080, ""},
      {{"-port=1", "--", "-port=2"}, Result::kOk, 1, ""},
      {{"stray", "-nope"}, Result::kOk, 8080, ""},
      // Help.
      {{"-h"}, Result::kHelp, 8080, ""},
      {{"--h"}, Result::kHelp, 8080, ""},
      {{"-help"}, Result::kHelp, 8080, ""},
      {{"--help"}, Result::kHelp, 8080, ""},
      {{"-help=yes"}, Result::kHelp, 8080, ""},
      {{"-port=1", "-h", "-port=2"}, Result::kHelp, 1, ""},
      {{"-h", "-nope"}, Result::kHelp, 8080, ""},
      // Faults; options before them keep their values.
      {{"---port"}, Result::kError, 8080, "bad flag syntax: ---port"},
      {{"-=1"}, Result::kError, 8080, "bad flag syntax: -=1"},
      {{"--=1"}, Result::kError, 8080, "bad flag syntax: --=1"},
      {{"-nope"}, Result::kError, 8080, "flag provided but not defined: -nope"},
      {{"-nope=1"}, Result::kError, 8080, "flag provided but not defined: -nope"},
      {{"--Port", "1"}, Result::kError, 8080, "flag provided but not defined: -Port"},
      {{"-H"}, Result::kError, 8080, "flag provided but not defined: -H"},
      {{"-port=5", "-nope", "-h"}, Result::kError, 5, "flag provided but not defined: -nope"},
      {{"-port"}, Result::kError, 8080, "flag needs an argument: -port"},
      {{"--port"}, Result::kError, 8080, "flag needs an argument: -port"},
      {{"-port", "1", "-port"}, Result::kError, 1, "flag needs an argument: -port"},
      {{"-port", "abc"},
       Result::kError,
       8080,
       R"(invalid value "abc" for flag -port: parse error)"},
      {{"-port="}, Result::kError, 8080, R"(invalid value "" for flag -port: parse error)"},
      {{"-port", "--"}, Result::kError, 8080, R"(invalid value "--" for flag -port: parse error)"},
      {{"--port=a\"b\n"},
       Result::kError,
       8080,
       R"(invalid value "a\"b\n" for flag -port: parse error)"},
      {{"-port=99999999999999999999"},
       Result::kError,
       8080,
       R"(invalid value "99999999999999999999" for flag -port: value out of range)"},
  };
  for (const Case& c : kCases) {
    std::string trace;
    // Brackets keep argument boundaries and empty arguments visible: "" then "-port=1" gives
    // [][-port=1].
    for (std::string_view a : c.args) trace += "[" + std::string(a) + "]";
    SCOPED_TRACE(trace);
    ServerFlags flags;
    EXPECT_EQ(flags.Parse(c.args), c.want);
    EXPECT_EQ(*flags.port, c.port);
    EXPECT_EQ(flags.set.error(), c.error);
  }
}

TEST(FlagSet, ReadsIntegerLiterals) {
  struct Case {
    std::string_view text;
    std::int64_t want;
  };
  // The extremes need different limits. For kMin the limit is 2^63: before the last digit the
  // magnitude is 922337203685477580, exactly (2^63 - 8) / 10, so the 8 still fits. Leading zeros
  // keep the magnitude at 0, so a long literal isn't out of range by its length alone.
  const Case kCases[] = {
      {"0", 0},
      {"-0", 0},
      {"+7", 7},
      {"8080", 8080},
      {"00", 0},
      {"010", 8},
      {"-010", -8},
      {"0777", 511},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0xAbCdEf", 0xABCDEF},
      {"0o17", 15},
      {"0O17", 15},
      {"0b101", 5},
      {"0B101", 5},
      {"1_000_000", 1000000},
      {"0x_1F", 31},
      {"0x1_F", 31},
      {"0b_1_0", 2},
      {"0_7", 7},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"0x7fffffffffffffff", kMax},
      {"-0x8000000000000000", kMin},
      {"-0b1000000000000000000000000000000000000000000000000000000000000000", kMin},
      {"0000000000000000000000000000000000000000001", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ServerFlags flags;
    // A named string, because the parser gets only a view of it. The equals form keeps the text
    // within one argument.
    const std::string arg = "-port=" + std::string(c.text);
    EXPECT_EQ(flags.Parse({arg}), Result::kOk) << flags.set.error();
    EXPECT_EQ(*flags.port, c.want);
  }
}

TEST(FlagSet, RefusesBadLiterals) {
  struct Case {
    std::string_view text;
    const char* reason;
  };
  const char* kSyntax = "parse error";
  const char* kRange = "value out of range";
  // "08" fails because its leading 0 selects octal. "0x" is too short for its prefix to be
  // stripped, so the x is refused as an octal digit; in "0x_" the prefix goes and the underscore
  // has no digit after it. 9223372036854775808 is one past the positive limit: 922337203685477580
  // exceeds (2^63 - 1 - 8) / 10, which is 922337203685477579.
  const Case kCases[] = {
      {"", kSyntax},
      {"+", kSyntax},
      {"-", kSyntax},
      {"+-1", kSyntax},
      {"--1", kSyntax},
      {"08", kSyntax},
      {"09", kSyntax},
      {"0x", kSyntax},
      {"0o", kSyntax},
      {"0b", kSyntax},
      {"0x_", kSyntax},
      {"0x__1", kSyntax},
      {"0xg", kSyntax},
      {"0o8", kSyntax},
      {"0b2", kSyntax},
      {"1__0", kSyntax},
      {"_1", kSyntax},
      {"-_1", kSyntax},
      {"1_", kSyntax},
      {"0_", kSyntax},
      {"0x1_", kSyntax},
      {"_", kSyntax},
      {" 1", kSyntax},
      {"1 ", kSyntax},
      {"1.0", kSyntax},
      {"1e3", kSyntax},
      {"12a", kSyntax},
      {"\xd9\xa3", kSyntax},  // a digit, but not an ASCII one
      {"99999999999999999999x", kSyntax},
      {"9223372036854775808", kRange},
      {"-9223372036854775809", kRange},
      {"0x8000000000000000", kRange},
      {"-0x8000000000000001", kRange},
      {"18446744073709551616", kRange},
      {"1000000000000000000000000000000000000000", kRange},
      {"0b10000000000000000000000000000000000000000000000000000000000000000", kRange},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ServerFlags flags;
    const std::string arg = "--port=" + std::string(c.text);
    EXPECT_EQ(flags.Parse({arg}), Result::kError);
    // The text is expected unescaped, so a row with a double quote or a line feed would need its
    // escaped form here. The name has one dash although the argument has two, since both are
    // stripped before the message is built.
    EXPECT_EQ(flags.set.error(),
              "invalid value \"" + std::string(c.text) + "\" for flag -port: " + c.reason);
    // The value is stored only after the literal has been accepted, so the default survives.
    EXPECT_EQ(*flags.port, 8080);
  }
}

TEST(FlagSet, DeclaredHelpNamesAreOptions) {
  FlagSet set("prog");
  std::int64_t* h = set.Int64("h", 1, "height");
  // Declared names are looked up before the help names, so "-h" takes "5" as its value. "-help"
  // isn't declared here and still asks for help.
  const std::vector<std::string_view> args = {"-h", "5", "-help"};
  EXPECT_EQ(set.Parse(args), Result::kHelp);
  EXPECT_EQ(*h, 5);
}

TEST(FlagSet, ParseClearsAnEarlierError) {
  // One set for both calls, unlike the tables, so the first call's message is there to be cleared.
  ServerFlags flags;
  EXPECT_EQ(flags.Parse({"-nope"}), Result::kError);
  EXPECT_EQ(flags.Parse({"-port=1"}), Result::kOk);
  EXPECT_EQ(flags.set.error(), "");
  EXPECT_EQ(*flags.port, 1);
}

}  // namespace
}  // namespace flag
