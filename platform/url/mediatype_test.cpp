/*
 * Tests three Content-Type functions from tables: ParseMediaType with texts it reads and texts it
 * refuses, then IsUrlEncodedForm and MultipartFormBoundary. The last two treat malformed
 * parameters in opposite ways: the first ignores them, the second parses the whole value and then
 * returns no boundary.
 */
#include "platform/url/mediatype.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace url {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

TEST(ParseMediaType, ReadsTypeAndParameters) {
  struct Case {
    const char* in;
    const char* wantType;
    Params wantParams;
  };
  // Type and parameter names come out lower-cased while values keep their case, as UTF-8 does.
  // Inside quotes ';' and '=' are plain text, and a quoted value may be empty, which an unquoted
  // one may not.
  const Case kCases[] = {
      {"text/plain", "text/plain", {}},
      {"Application/X-WWW-Form-URLEncoded", "application/x-www-form-urlencoded", {}},
      {"text/plain; charset=utf-8", "text/plain", {{"charset", "utf-8"}}},
      {"text/plain;charset=UTF-8", "text/plain", {{"charset", "UTF-8"}}},
      {"  text/plain \t;\tCharSet = utf-8  ", "text/plain", {{"charset", "utf-8"}}},
      {"multipart/form-data; boundary=\"a b;c=d\"",
       "multipart/form-data",
       {{"boundary", "a b;c=d"}}},
      {"a/b; q=\"\"", "a/b", {{"q", ""}}},
      {"a/b; q=\"x\\\"y\\\\z\"", "a/b", {{"q", "x\"y\\z"}}},
      {"a/b; q=\"caf\xc3\xa9\"", "a/b", {{"q", "caf\xc3\xa9"}}},
      {"a/b; x=1; y=2", "a/b", {{"x", "1"}, {"y", "2"}}},
      {"a/b;", "a/b", {}},
      {"a/b;;x=1;; ", "a/b", {{"x", "1"}}},
      {"vnd.a+json/x-y.z!#$%&'*^_`|~", "vnd.a+json/x-y.z!#$%&'*^_`|~", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    const std::optional<MediaType> mt = ParseMediaType(c.in);
    ASSERT_TRUE(mt.has_value());
    EXPECT_EQ(mt->type, c.wantType);
    // The comparison includes the order of the parameters, which is that of the text.
    EXPECT_EQ(mt->params, c.wantParams);
  }
}

TEST(ParseMediaType, RefusesMalformedText) {
  // In "a=1, b=2" the value's token ends at the comma, where only blanks, a ';' or the end may
  // follow; in "text /plain" the blank ends the type, so the '/' isn't where it must be. "a=1;
  // A=2" repeats a name because names are lower-cased before they are compared.
  const char* const kCases[] = {
      "",
      "   ",
      "text",
      "text/",
      "/plain",
      "text /plain",
      "text/ plain",
      "text/plain/x",
      "text/plain x",
      "text/plain; charset",
      "text/plain; charset=",
      "text/plain; =utf-8",
      "text/plain; charset=utf 8",
      "text/plain; charset=\"utf-8",
      "text/plain; charset=\"a\\",
      "text/plain; charset=\"a\nb\"",
      "text/plain; charset=\"a\"b",
      "text/plain; a=1, b=2",
      "text/plain; a=1; A=2",
      "multipart/form-data; boundary=x; boundary=y",
      "t\xc3\xa9xt/plain",
      "text/plain; a=\x7f",
      "text/pl@in",
  };
  for (const char* in : kCases) {
    SCOPED_TRACE(in);
    EXPECT_FALSE(ParseMediaType(in).has_value());
  }
}

TEST(IsUrlEncodedForm, IgnoresParametersAndCase) {
  struct Case {
    const char* in;
    bool want;
  };
  // Everything from the first ';' on is cut before the comparison, so an open quote or a missing
  // value still gives true. Blanks are trimmed at the ends only: "urlencoded x" keeps its inner
  // one and fails.
  const Case kCases[] = {
      {"application/x-www-form-urlencoded", true},
      {"application/x-www-form-urlencoded; charset=utf-8", true},
      {"APPLICATION/X-WWW-FORM-URLENCODED", true},
      {"application/json", false},
      {"multipart/form-data; boundary=x", false},
      {" Application/X-WWW-Form-Urlencoded\t", true},
      {"application/x-www-form-urlencoded; charset", true},
      {"application/x-www-form-urlencoded; =x", true},
      {"application/x-www-form-urlencoded; a=\"open", true},
      {"application/x-www-form-urlencoded;", true},
      {"application/x-www-form-urlencodedx", false},
      {"application/x-www-form-urlencoded x", false},
      {"", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(IsUrlEncodedForm(c.in), c.want);
  }
}

TEST(MultipartFormBoundary, NeedsFormDataAndABoundaryOfOneToSeventyBytes) {
  const std::string b70(70, 'b');
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  // A boundary of 70 bytes passes and one of 71 doesn't. A usable boundary is lost when the rest
  // of the parameters is malformed, as with the stray "; x" or a second boundary.
  const Case kCases[] = {
      {"multipart/form-data; boundary=xyz", "xyz"},
      {"Multipart/Form-Data; BOUNDARY=\"a b\"", "a b"},
      {"multipart/form-data; charset=utf-8; boundary=q", "q"},
      {"multipart/form-data; boundary=" + b70, b70},
      {"multipart/form-data; boundary=" + b70 + "b", std::nullopt},
      {"multipart/form-data; boundary=\"\"", std::nullopt},
      {"multipart/form-data", std::nullopt},
      {"multipart/mixed; boundary=xyz", std::nullopt},
      {"multipart/form-data; boundary=xyz; boundary=abc", std::nullopt},
      {"multipart/form-data; boundary=xyz; x", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(MultipartFormBoundary(c.in), c.want);
  }
}

}  // namespace
}  // namespace url
