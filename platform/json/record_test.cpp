/*
 * Tests of the two ways to read a JSON object into fields, the general path and the one-pass
 * shortcut, run against tables of bodies. The Decode helper drives the general path as two steps:
 * a FirstValueReader finds where the first value ends and checks its syntax, then DecodeRecord
 * stores it through pointers into a Request. The tables give either the expected field values or
 * the exact error text. The shortcut is tested last, with the general path as its yardstick: both
 * start from equal records and must end with equal ones.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/json/reader.h"

namespace json {
namespace {

// A record shaped like the service's creation request.
struct Request {
  // The defaults matter to the tables below: a key missing from the body leaves them, so 0 and ""
  // there mean that nothing was stored.
  std::int64_t userID = 0;
  std::string date;
  std::string title;
};

// Reads `body` as a handler does: its first value through FirstValueReader, then into the
// record. Returns the error text, "" on success.
std::string Decode(std::string_view body, Request& req) {
  FirstValueReader reader;
  // Feed can't tell a pause from the end of the body. Finish says that no more comes, which is how
  // a body cut short, such as {"user_id":"x", ends in "unexpected EOF".
  if (reader.Feed(body) == FirstValueReader::Status::kMore) reader.Finish();
  // A syntax error returns before DecodeRecord runs, so it is told ahead of any wrong kind and
  // leaves `req` untouched.
  if (!reader.error().empty()) return reader.error();
  // A field has one target, an integer or a string, and null for the other. The targets point into
  // `req`, so decoding writes straight to the caller's record.
  const Field fields[] = {{"user_id", &req.userID, nullptr},
                          {"date", nullptr, &req.date},
                          {"title", nullptr, &req.title}};
  // The name given here appears only in errors, as the prefix in "CreateEventRequest.user_id" or
  // as the type of the whole value.
  return DecodeRecord(reader.value(), "CreateEventRequest", fields);
}

// One body and the record it must give, starting from an empty Request. The views refer to string
// literals, so they outlive the table.
struct Case {
  const char* name;
  std::string_view body;
  std::int64_t userID;
  std::string_view date, title;
};

// EXPECT rather than ASSERT, so that one wrong field doesn't hide the others; the trace names the
// row that failed.
void ExpectDecodes(const Case& c) {
  SCOPED_TRACE(c.name);
  Request req;
  EXPECT_EQ(Decode(c.body, req), "");
  EXPECT_EQ(req.userID, c.userID);
  EXPECT_EQ(req.date, c.date);
  EXPECT_EQ(req.title, c.title);
}

// Unknown values hold braces and brackets inside strings, such as "}]" and "\"{", so a skip that
// merely counted brackets would end in the wrong place. Repeated keys that resolve to the same
// field overwrite it in turn, but a null among them stores nothing: "a" then null leaves "a".
TEST(DecodeRecord, FillsFields) {
  const Case kCases[] = {
      {"all fields", R"({"user_id":7,"date":"2024-01-15","title":"Dentist"})", 7, "2024-01-15",
       "Dentist"},
      {"white space", " { \"user_id\" :\t7 ,\r\n\"title\" : \"a\" } ", 7, "", "a"},
      {"empty object", "{}", 0, "", ""},
      {"trailing text ignored", R"({"user_id":7}{"user_id":8})", 7, "", ""},
      {"unknown keys skipped at any depth",
       R"({"color":{"a":[1,{"b":"}]"}],"c":"\"{"},"user_id":3,"x":[[[]]],"y":-1e5,"title":"t"})", 3,
       "", "t"},
      {"id is not user_id", R"({"id":5})", 0, "", ""},
      {"minus zero", R"({"user_id":-0})", 0, "", ""},
      {"largest", R"({"user_id":9223372036854775807})", INT64_MAX, "", ""},
      {"smallest", R"({"user_id":-9223372036854775808})", INT64_MIN, "", ""},
      {"last value wins", R"({"title":"a","title":"b","user_id":1,"user_id":2})", 2, "", "b"},
      {"last value wins whatever its spelling", R"({"title":"a","TITLE":"b"})", 0, "", "b"},
      {"null keeps the last value", R"({"title":"a","title":null,"user_id":4,"user_id":null})", 4,
       "", "a"},
      {"null body", "null", 0, "", ""},
  };
  for (const Case& c : kCases) ExpectDecodes(c);
}

// Folding covers ASCII letters plus two characters: U+017F for s and U+212A for k. Other
// look-alikes fail. Lengths must agree too: "user_i" runs out before the name does, and in
// "user_idd" seven bytes match but the eighth is left over. Some literals are split after a hex
// escape because a following e or d would be read as another hex digit.
TEST(DecodeRecord, MatchesKeysIgnoringCase) {
  const Case kCases[] = {
      {"upper case", R"({"USER_ID":7})", 7, "", ""},
      {"mixed case", R"({"User_Id":7,"Title":"x"})", 7, "", "x"},
      {"long s, raw",
       "{\"u\xc5\xbf"
       "er_id\":7}",
       7, "", ""},
      {"long s, escaped", R"({"u\u017fer_id":7})", 7, "", ""},
      {"escaped letters", R"({"\u0055SER\u005fid":7})", 7, "", ""},
      {"dotless i is not i",
       "{\"user_\xc4\xb1"
       "d\":7}",
       0, "", ""},
      {"dotted capital I is not i",
       "{\"user_\xc4\xb0"
       "d\":7}",
       0, "", ""},
      {"hyphen is not underscore", R"({"user-id":7})", 0, "", ""},
      {"prefix", R"({"user_i":7})", 0, "", ""},
      {"longer", R"({"user_idd":7})", 0, "", ""},
      {"invalid byte in key", "{\"user_id\xff\":7}", 0, "", ""},
  };
  for (const Case& c : kCases) ExpectDecodes(c);
}

// FindField makes two passes, first for an equal key and then for one that folds equal, so folding
// decides only when no field matches exactly.
TEST(DecodeRecord, ExactKeyMatchWinsOverFolding) {
  struct Case {
    std::string_view body, lower, upper;
  };
  const Case kCases[] = {
      {R"({"Name":"x"})", "", "x"},
      {R"({"name":"x"})", "x", ""},
      {R"({"NAME":"x"})", "x", ""},  // the first field that folds equal
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    std::string lower, upper;
    // "name" stands first on purpose: a single folding pass would give the key "Name" to `lower`,
    // and the first row would fail.
    const Field fields[] = {{"name", nullptr, &lower}, {"Name", nullptr, &upper}};
    EXPECT_EQ(DecodeRecord(c.body, "R", fields), "");
    EXPECT_EQ(lower, c.lower);
    EXPECT_EQ(upper, c.upper);
  }
}

// U+212A is three bytes in UTF-8, e2 84 aa, yet matches the one-byte k. The key must fold the same
// whether it comes raw or as an escape.
TEST(DecodeRecord, KelvinSignFoldsToK) {
  std::string kind;
  const Field fields[] = {{"kind", nullptr, &kind}};
  EXPECT_EQ(DecodeRecord("{\"\xe2\x84\xaaIND\":\"k\"}", "R", fields), "");
  EXPECT_EQ(kind, "k");
  // The same string is reused, so this also shows that a new value replaces the old one rather
  // than adding to it.
  EXPECT_EQ(DecodeRecord(R"({"\u212aind":"escaped"})", "R", fields), "");
  EXPECT_EQ(kind, "escaped");
}

TEST(DecodeRecord, NullChangesNothing) {
  const std::string_view kBodies[] = {"null", " null ",
                                      R"({"user_id":null,"date":null,"title":null})"};
  for (std::string_view body : kBodies) {
    SCOPED_TRACE(body);
    // Starts from values other than the defaults; with 0 and "" a field that null had reset would
    // look the same as one left alone.
    Request req{5, "d", "t"};
    EXPECT_EQ(Decode(body, req), "");
    EXPECT_EQ(req.userID, 5);
    EXPECT_EQ(req.date, "d");
    EXPECT_EQ(req.title, "t");
  }
}

// What can't be decoded becomes U+FFFD, the bytes ef bf bd: one for an unpaired surrogate escape,
// one for each byte of a broken UTF-8 sequence. A proper pair joins: d83d de00 is 0x10000 + 0x3D *
// 0x400 + 0x200 = 0x1F600, written f0 9f 98 80. After two high surrogates the second still pairs
// with the low one, so only the first is replaced.
TEST(DecodeRecord, DecodesStrings) {
  struct Case {
    const char* name;
    // `raw` is the JSON token with its quotation marks, `want` the decoded bytes. A value with a
    // NUL inside needs an explicit length, since a view made from a plain literal stops at the
    // first NUL.
    std::string_view raw, want;
  };
  const Case kCases[] = {
      {"plain", R"("Dentist")", "Dentist"},
      {"short escapes", R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {"unicode escapes", R"("\u00e9\u20AC\u0041")",
       "\xc3\xa9\xe2\x82\xac"
       "A"},
      {"NUL escape", R"("a\u0000b")", std::string_view("a\0b", 3)},
      {"surrogate pair", R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {"surrogate pair, upper case", R"("\uD83D\uDE00")", "\xf0\x9f\x98\x80"},
      {"lone high surrogate", R"("\ud83d")", "\xef\xbf\xbd"},
      {"lone low surrogate", R"("\ude00")", "\xef\xbf\xbd"},
      {"high surrogate then text", R"("\ud83dx")", "\xef\xbf\xbdx"},
      {"high surrogate then other escape", R"("\ud83d\n")", "\xef\xbf\xbd\n"},
      {"high surrogate then non-surrogate", R"("\ud83d\u0041")",
       "\xef\xbf\xbd"
       "A"},
      {"two high surrogates then low", R"("\ud83d\ud83d\ude00")", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {"low then pair", R"("\ude00\ud83d\ude00")", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {"valid UTF-8 kept", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\x7f\"",
       "caf\xc3\xa9 \xf0\x9f\x98\x80\x7f"},
      {"invalid byte",
       "\"a\xff"
       "b\"",
       "a\xef\xbf\xbd"
       "b"},
      {"truncated sequence: one per byte", "\"\xe2\x82\"", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"UTF-8 surrogate", "\"\xed\xa0\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"HTML characters kept", R"("<b>&")", "<b>&"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // "old" shows that the decoded text replaces what the field held.
    Request req{0, "", "old"};
    EXPECT_EQ(Decode("{\"title\":" + std::string(c.raw) + "}", req), "");
    EXPECT_EQ(req.title, c.want);
  }
}

// The text is compared whole, as callers see it. A number is quoted as the body spells it, other
// kinds only by name, and the field by its declared key: USER_ID is reported as user_id. For an
// integer field the spelling counts, not just the value: 1.0 and 1e2 are refused, as is
// 9223372036854775808, one past the largest int64.
TEST(DecodeRecord, ReportsWrongKinds) {
  struct Case {
    std::string_view body, want;
  };
  const Case kCases[] = {
      {R"({"user_id":"7"})",
       "json: cannot unmarshal string into field CreateEventRequest.user_id of type int64"},
      {R"({"user_id":true})",
       "json: cannot unmarshal bool into field CreateEventRequest.user_id of type int64"},
      {R"({"user_id":false})",
       "json: cannot unmarshal bool into field CreateEventRequest.user_id of type int64"},
      {R"({"user_id":[7]})",
       "json: cannot unmarshal array into field CreateEventRequest.user_id of type int64"},
      {R"({"user_id":{"a":7}})",
       "json: cannot unmarshal object into field CreateEventRequest.user_id of type int64"},
      {R"({"user_id":1.5})",
       "json: cannot unmarshal number 1.5 into field CreateEventRequest.user_id of type int64"},
      {R"({"user_id":1.0})",
       "json: cannot unmarshal number 1.0 into field CreateEventRequest.user_id of type int64"},
      {R"({"user_id":1e2})",
       "json: cannot unmarshal number 1e2 into field CreateEventRequest.user_id of type int64"},
      {R"({"user_id":-0.0})",
       "json: cannot unmarshal number -0.0 into field CreateEventRequest.user_id of type int64"},
      {R"({"user_id":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into field "
       "CreateEventRequest.user_id of type int64"},
      {R"({"user_id":-9223372036854775809})",
       "json: cannot unmarshal number -9223372036854775809 into field "
       "CreateEventRequest.user_id of type int64"},
      {R"({"USER_ID":99999999999999999999})",
       "json: cannot unmarshal number 99999999999999999999 into field "
       "CreateEventRequest.user_id of type int64"},
      {R"({"title":5})",
       "json: cannot unmarshal number 5 into field CreateEventRequest.title of type string"},
      {R"({"Date":-1.5E+3})",
       "json: cannot unmarshal number -1.5E+3 into field CreateEventRequest.date of type string"},
      {R"({"title":true})",
       "json: cannot unmarshal bool into field CreateEventRequest.title of type string"},
      {R"({"title":["a"]})",
       "json: cannot unmarshal array into field CreateEventRequest.title of type string"},
      {R"({"title":{}})",
       "json: cannot unmarshal object into field CreateEventRequest.title of type string"},
      {R"("x")", "json: cannot unmarshal string into value of type CreateEventRequest"},
      {"[1]", "json: cannot unmarshal array into value of type CreateEventRequest"},
      {"12", "json: cannot unmarshal number 12 into value of type CreateEventRequest"},
      {"-1.5", "json: cannot unmarshal number -1.5 into value of type CreateEventRequest"},
      {"true", "json: cannot unmarshal bool into value of type CreateEventRequest"},
      {" false", "json: cannot unmarshal bool into value of type CreateEventRequest"},
      // The first wrong kind in document order is told.
      {R"({"title":5,"user_id":"x"})",
       "json: cannot unmarshal number 5 into field CreateEventRequest.title of type string"},
      {R"({"user_id":"x","title":5})",
       "json: cannot unmarshal string into field CreateEventRequest.user_id of type int64"},
      {R"({"user_id":1,"user_id":[],"user_id":"x"})",
       "json: cannot unmarshal array into field CreateEventRequest.user_id of type int64"},
      // A syntax error anywhere comes first.
      {R"({"user_id":"x","title":})", "invalid character '}' looking for beginning of value"},
      {R"({"user_id":"x")", "unexpected EOF"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    Request req;
    EXPECT_EQ(Decode(c.body, req), c.want);
  }
}

TEST(DecodeRecord, GoesOnAfterWrongKind) {
  Request req;
  // The first user_id and the date are both of a wrong kind, yet the title between them and the
  // last user_id are stored. A caller that gets an error may therefore hold a partly filled
  // record.
  EXPECT_NE(Decode(R"({"user_id":"7","title":"kept","date":[1,{"a":2}],"user_id":3})", req), "");
  EXPECT_EQ(req.title, "kept");
  EXPECT_EQ(req.userID, 3);
}

TEST(DecodeRecord, SkipsDeepValues) {
  // kMaxDepth - 1 levels, arrays and objects in turn, inside the record's own object.
  std::string open, close;
  // Runs kMaxDepth - 1 times; the record's braces add the last level allowed. The innermost opener
  // must be "[", because {"a":} with no value would be a syntax error, so this needs an even
  // kMaxDepth.
  for (std::size_t i = 1; i < kMaxDepth; ++i) {
    open += i % 2 == 1 ? "[" : R"({"a":)";
    // Closers go in at the front, so they come out in the reverse order of the openers: after
    // three rounds `open` is [{"a":[ and `close` is ]}].
    close.insert(0, i % 2 == 1 ? "]" : "}");
  }
  // The deep value comes twice, under an unknown key and under a string field, since both must be
  // stepped over. The user_id between them shows that reading resumed at the right place after the
  // first.
  const std::string body =
      R"({"x":)" + open + close + R"(,"user_id":5,"title":)" + open + close + "}";
  Request req;
  EXPECT_EQ(Decode(body, req),
            "json: cannot unmarshal array into field CreateEventRequest.title of type string");
  EXPECT_EQ(req.userID, 5);
}

// The one-pass shortcut takes the usual bodies and gives what the two steps give; anything
// else it leaves to them, untouched.
TEST(DecodeSimpleRecord, AgreesWithTheTwoStepsOrDeclines) {
  struct ShortcutCase {
    const char* name;
    std::string_view body;
    // What DecodeSimpleRecord must return. False is no error, only a sign that the body is left to
    // the general path, which may well accept it, as it does "null" or an escape.
    bool taken;
  };
  // A number that the input ends in is declined, for its digits might go on in a later piece; one
  // followed by white space, a comma or a brace is taken. The last row fails only at its third
  // member, after two values were read, and so checks that values are held back until the closing
  // brace.
  const ShortcutCase kCases[] = {
      {"usual body", R"({"user_id":7,"date":"2024-01-15","title":"Dentist"})", true},
      {"white space", " { \"user_id\" :\t7 ,\r\n\"title\" : \"a\" } ", true},
      {"empty object", "{}", true},
      {"text after the object", R"({"user_id":7} and more)", true},
      {"keys in other case", R"({"USER_ID":7,"Title":"x"})", true},
      {"exact key after a folded one", R"({"TITLE":"a","title":"b"})", true},
      {"unknown keys of simple kinds", R"({"color":"red","n":-3,"x":null,"user_id":1})", true},
      {"null keeps the value before", R"({"title":"a","title":null})", true},
      {"repeated key, last wins", R"({"user_id":1,"user_id":2})", true},
      {"minus zero", R"({"user_id":-0})", true},
      {"smallest", R"({"user_id":-9223372036854775808})", true},
      {"DEL in a string", "{\"title\":\"a\x7f\"}", true},
      {"escape", R"({"title":"a\"b"})", false},
      {"non-ASCII", "{\"title\":\"caf\xc3\xa9\"}", false},
      {"control byte", "{\"title\":\"a\tb\"}", false},
      {"beyond 64 bits", R"({"user_id":9223372036854775808})", false},
      {"fraction", R"({"user_id":1.0})", false},
      {"exponent", R"({"user_id":1e2})", false},
      {"leading zero", R"({"user_id":01})", false},
      {"wrong kind", R"({"user_id":"7"})", false},
      {"bool", R"({"x":true})", false},
      {"nested", R"({"x":{}})", false},
      {"cut short", R"({"user_id":7,"title":"a)", false},
      {"number at the end", R"({"user_id":7)", false},
      {"trailing comma", R"({"user_id":7,})", false},
      {"not an object", R"(["user_id",7])", false},
      {"null whole", "null", false},
      {"empty", "", false},
      {"escape in a key", R"({"us\u0065r_id":7})", false},
      {"non-ASCII key", "{\"caf\xc3\xa9\":1}", false},
      {"number for a string", R"({"title":7})", false},
      {"minus alone", R"({"user_id":-})", false},
      {"null misspelt", R"({"x":nul})", false},
      {"no colon", R"({"user_id" 7})", false},
      {"cut after a key", R"({"user_id")", false},
      {"declined after fields were read", R"({"user_id":7,"title":"a","x":true})", false},
  };
  for (const ShortcutCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Start values that differ from the defaults let a field wrongly cleared or stored show up in
    // the comparison below.
    Request quick{.userID = -1, .date = "old", .title = "old"};
    const Field fields[] = {{"user_id", &quick.userID, nullptr},
                            {"date", nullptr, &quick.date},
                            {"title", nullptr, &quick.title}};
    // ASSERT, because the comparison below depends on this answer; a mismatch ends the test at
    // that row.
    ASSERT_EQ(DecodeSimpleRecord(c.body, fields), c.taken);
    Request general{.userID = -1, .date = "old", .title = "old"};
    // When the shortcut declines, `general` keeps its start values, so the same three checks then
    // prove that declining wrote nothing.
    if (c.taken) {
      ASSERT_EQ(Decode(c.body, general), "");
    }
    EXPECT_EQ(quick.userID, general.userID);
    EXPECT_EQ(quick.date, general.date);
    EXPECT_EQ(quick.title, general.title);
  }
}

// The shortcut has room for eight pending values and refuses a longer list before reading the
// text. Eight must pass and nine must not.
TEST(DecodeSimpleRecord, DeclinesMoreThanEightFields) {
  std::int64_t n = 0;
  const Field one{"n", &n, nullptr};
  // Copies of one field share the target `n`. The key finds the first of them, so the others stay
  // unset and don't overwrite it.
  const Field nine[] = {one, one, one, one, one, one, one, one, one};
  EXPECT_TRUE(DecodeSimpleRecord(R"({"n":1})", std::span(nine, 8)));
  EXPECT_EQ(n, 1);
  EXPECT_FALSE(DecodeSimpleRecord(R"({"n":2})", nine));
  // Still 1 and not 2: the refused call stored nothing.
  EXPECT_EQ(n, 1);
}

}  // namespace
}  // namespace json
