#include "platform/url/query.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/query_oracle.h"

namespace url {
namespace {

using Pairs = std::vector<Values::Pair>;
using query_oracle::ParseQuery;

struct Case {
  const char* in;
  Pairs want;
  const char* wantErr;
};

const Case kCases[] = {
    {"", {}, ""},
    {"a=1", {{"a", "1"}}, ""},
    {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}, ""},
    {"a", {{"a", ""}}, ""},
    {"a=", {{"a", ""}}, ""},
    {"=1", {{"", "1"}}, ""},
    {"=", {{"", ""}}, ""},
    {"a=b=c", {{"a", "b=c"}}, ""},
    {"&&a=1&&", {{"a", "1"}}, ""},
    {"&", {}, ""},
    {"title=New+Year%27s+Eve", {{"title", "New Year's Eve"}}, ""},
    {"k%20ey+x=%2B%26%3D", {{"k ey x", "+&="}}, ""},
    {"a=%e2%82%ac", {{"a", "\xe2\x82\xac"}}, ""},
    {"a=1#frag", {{"a", "1#frag"}}, ""},
    {"a=?b", {{"a", "?b"}}, ""},
    // A malformed escape drops its pair only.
    {"a=%zz", {}, "invalid URL escape \"%zz\""},
    {"a=%4", {}, "invalid URL escape \"%4\""},
    {"a=%", {}, "invalid URL escape \"%\""},
    {"%zz=1&b=2", {{"b", "2"}}, "invalid URL escape \"%zz\""},
    {"a=1&b=%g1x&c=3", {{"a", "1"}, {"c", "3"}}, "invalid URL escape \"%g1\""},
    {"a=%\xff", {}, "invalid URL escape \"%\\xff\""},
    // An escape error never replaces an earlier one.
    {"a=%zz&b=%yy", {}, "invalid URL escape \"%zz\""},
    // A semicolon drops its pair and replaces any earlier error.
    {"a=1;b=2", {}, "invalid semicolon separator in query"},
    {";", {}, "invalid semicolon separator in query"},
    {"a=1&b=2;&c=3", {{"a", "1"}, {"c", "3"}}, "invalid semicolon separator in query"},
    {"a=%zz&b=;", {}, "invalid semicolon separator in query"},
    {"a=%3B", {{"a", ";"}}, ""},
    // ... and a later escape error does not replace the semicolon error.
    {"b=;&a=%zz&c=1", {{"c", "1"}}, "invalid semicolon separator in query"},
    // A pair with both a semicolon and a bad escape counts as the semicolon.
    {"a=%zz;", {}, "invalid semicolon separator in query"},
    {"a=1&a=2&%61=3&b&c=x&b=y",
     {{"a", "1"}, {"a", "2"}, {"a", "3"}, {"b", ""}, {"c", "x"}, {"b", "y"}},
     ""},
};

TEST(ParseQuery, DecodesPairsAndReportsTheRightError) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    Values v;
    EXPECT_EQ(ParseQuery(c.in, v), c.wantErr);
    EXPECT_EQ(v.pairs(), c.want);
  }
}

// A FormReader sees what the whole list of pairs shows of the keys it reads, whatever the pieces it
// is fed.
TEST(FormReader, AgreesWithParseQueryForAnySplit) {
  const std::string_view keys[] = {"a", "b", "", "k ey x"};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    Values all;
    const std::string wantErr = ParseQuery(c.in, all);
    const std::string_view in = c.in;
    for (std::size_t cut1 = 0; cut1 <= in.size(); ++cut1) {
      for (std::size_t cut2 = cut1; cut2 <= in.size(); ++cut2) {
        SCOPED_TRACE("cut at " + std::to_string(cut1) + " and " + std::to_string(cut2));
        FormReader r(keys);
        r.Feed(in.substr(0, cut1));
        r.Feed(in.substr(cut1, cut2 - cut1));
        r.Feed(in.substr(cut2));
        r.Finish();
        EXPECT_EQ(r.error(), wantErr);
        for (std::size_t i = 0; i < std::size(keys); ++i) {
          EXPECT_EQ(r.value(i) != nullptr, all.Has(keys[i])) << keys[i];
          EXPECT_EQ(r.Get(i), all.Get(keys[i])) << keys[i];
        }
      }
    }
  }
}

// The shortcut takes every text without '%', '+' or ';', and finds in it what FormReader does;
// it leaves every other text to FormReader, untouched.
TEST(FindPlainFormValues, AgreesWithFormReaderOrDeclines) {
  const std::string_view keys[] = {"a", "b", "", "c"};
  const char* const kPlain[] = {"b=2&a=1&a=3", "a&b=", "&=x&&c=?", "a=1#frag&c=b=c", "&&"};
  std::vector<std::string_view> texts(std::begin(kPlain), std::end(kPlain));
  for (const Case& c : kCases) texts.push_back(c.in);
  for (const std::string_view in : texts) {
    SCOPED_TRACE(in);
    std::string_view values[std::size(keys)] = {"old", "old", "old", "old"};
    const bool plain = in.find_first_of("%+;") == std::string_view::npos;
    ASSERT_EQ(FindPlainFormValues(in, keys, values), plain);
    FormReader r(keys);
    r.Feed(in);
    r.Finish();
    for (std::size_t i = 0; i < std::size(keys); ++i) {
      EXPECT_EQ(values[i], plain ? r.Get(i) : "old") << keys[i];
    }
    if (plain) {
      EXPECT_EQ(r.error(), "");
    }
  }
}

TEST(ParseQuery, AppendsAfterEarlierValues) {
  Values v;
  ASSERT_EQ(ParseQuery("date=2024-01-15&title=body", v), "");
  ASSERT_EQ(ParseQuery("date=2024-02-01&id=7", v), "");
  EXPECT_EQ(
      v.pairs(),
      (Pairs{{"date", "2024-01-15"}, {"title", "body"}, {"date", "2024-02-01"}, {"id", "7"}}));
  EXPECT_EQ(v.Get("date"), "2024-01-15");  // the first value wins
  EXPECT_EQ(v.Get("id"), "7");
}

TEST(Values, GetAndHas) {
  Values v;
  v.Add("empty", "");
  v.Add("k", "first");
  v.Add("k", "second");
  EXPECT_EQ(v.Get("k"), "first");
  EXPECT_TRUE(v.Has("empty"));
  EXPECT_EQ(v.Get("empty"), "");
  EXPECT_FALSE(v.Has("missing"));
  EXPECT_EQ(v.Get("missing"), "");
  EXPECT_FALSE(v.Has("K"));  // keys compare byte for byte
}

}  // namespace
}  // namespace url
