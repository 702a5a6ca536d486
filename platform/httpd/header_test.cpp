/*
 * Checks the two header types against small tables of expected results. RequestHeader is built
 * over literal field lines, with and without the chunked flag, and probed by lookup, by walk and
 * through copies. Header is edited from empty in each case, and its final list is compared as one
 * string, so that order, letter case and leftover values all show.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/httpd/httpd.h"
#include "platform/httpd/testing.h"

namespace httpd {
namespace {

// The fields a walk gives, as "name=value;" each.
template <class Fields>
std::string Walk(const Fields& fields) {
  // The pairs may hold views or strings, so this serves both a RequestHeader and the vector from
  // Header::fields().
  std::string s;
  for (const auto& [name, value] : fields) {
    s.append(name).append("=").append(value).append(";");
  }
  return s;
}

// Field lines as a head holds them: both line ends, repeated names, blanks around values, and
// the fields whose meaning the engine keeps in Request's members.
constexpr std::string_view kLines =
    "Content-Type: text/plain\r\n"
    "X-Empty:\r\n"
    "x-dup: 1\r\n"
    "X-Dup: 2\r\n"
    "Host: h\r\n"
    "Transfer-Encoding: chunked\r\n"
    "Content-Length: 5\r\n"
    "Content-Length: 5\r\n"
    "X-Lf: \t lf only \t\n";

TEST(RequestHeader, Lookups) {
  struct Case {
    std::string_view name;
    bool chunked;
    bool has;
    std::string_view value;
  };
  // Content and Content-Type-X are a shorter and a longer form of a name that is present: a match
  // must cover the whole name. Content-Length appears under both flags because only a chunked body
  // hides it.
  const Case kCases[] = {
      {"content-type", false, true, "text/plain"},
      {"X-EMPTY", false, true, ""},
      {"X-Dup", false, true, "1"},
      {"X-Lf", false, true, "lf only"},
      {"Host", false, false, ""},
      {"Transfer-Encoding", false, false, ""},
      {"Content-Length", false, true, "5"},
      {"Content-Length", true, false, ""},
      {"Content", false, false, ""},
      {"Content-Type-X", false, false, ""},
      {"X-Missing", false, false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + (c.chunked ? " chunked" : ""));
    const RequestHeader h = TestRequestHeader(kLines, c.chunked);
    // Has is checked beside Get because Get gives "" for X-Empty and for X-Missing alike.
    EXPECT_EQ(h.Has(c.name), c.has);
    EXPECT_EQ(h.Get(c.name), c.value);
  }
}

TEST(RequestHeader, WalksTheFieldsInOrder) {
  EXPECT_EQ(Walk(TestRequestHeader(kLines)),
            "Content-Type=text/plain;X-Empty=;x-dup=1;X-Dup=2;Content-Length=5;X-Lf=lf only;");
  EXPECT_EQ(Walk(TestRequestHeader(kLines, true)),
            "Content-Type=text/plain;X-Empty=;x-dup=1;X-Dup=2;X-Lf=lf only;");
  // Only fields the engine keeps for itself: nothing to walk.
  EXPECT_EQ(Walk(TestRequestHeader("Host: h\r\nContent-Length: 1\r\n", true)), "");
  // With no lines, begin and end both stand at offset 0, so the walk ends before it reads
  // anything.
  const RequestHeader none;
  EXPECT_TRUE(none.begin() == none.end());
  EXPECT_FALSE(none.Has("Host"));
}

// Copies and iterators view the lines, not the RequestHeader they came from.
TEST(RequestHeader, CopiesAndIteratorsViewTheLines) {
  const std::string lines = "A: 1\r\nB: 2\r\n";
  RequestHeader copy;
  RequestHeader::const_iterator it;
  {
    // The inner scope destroys h before copy and it are used; lines, declared outside, outlives
    // them all.
    const RequestHeader h = TestRequestHeader(lines);
    copy = h;
    it = h.begin();
  }
  // The old iterator carries its own Field, so first still reads "1" after it has moved on to B.
  const auto first = it++;
  EXPECT_EQ(first->second, "1");
  EXPECT_EQ(it->first, "B");
  // Comparing addresses, not text, shows that the value is a view into lines and not a copy.
  EXPECT_EQ(it->second.data(), lines.data() + lines.find('2'));
  // Each line is 6 bytes, so this step goes from offset 6 to 12, the size of lines, which is where
  // end() stands.
  EXPECT_TRUE(++it == copy.end());
  EXPECT_EQ(copy.Get("b"), "2");
}

TEST(Header, EditsKeepTheOrder) {
  struct Case {
    const char* name;
    std::function<void(Header&)> edit;
    std::string_view want;
  };
  const Case kCases[] = {
      {"Add appends, repeated names too",
       [](Header& h) {
         h.Add("A", "1");
         h.Add("B", "2");
         h.Add("a", "3");
       },
       "A=1;B=2;a=3;"},
      {"Set replaces every value where the first stood",
       [](Header& h) {
         h.Add("A", "1");
         h.Add("B", "2");
         h.Add("a", "3");
         h.Set("a", "x");
       },
       "a=x;B=2;"},
      {"Set of a new name goes at the end",
       [](Header& h) {
         h.Set("B", "2");
         h.Set("A", "1");
       },
       "B=2;A=1;"},
      {"Del drops every value, any case",
       [](Header& h) {
         h.Add("A", "1");
         h.Add("B", "2");
         h.Add("a", "3");
         h.Del("A");
       },
       "B=2;"},
      {"Clear empties; the next fields are new",
       [](Header& h) {
         // The 35 characters are under kKeptSpareFieldBytes, so Clear keeps this field and the
         // next Add reuses its strings; none of the old text may show.
         h.Add("A", "a long value that is kept for reuse");
         h.Clear();
         h.Add("B", "2");
       },
       "B=2;"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Header h;
    c.edit(h);
    EXPECT_EQ(Walk(h.fields()), c.want);
  }
}

TEST(Header, GetGivesTheFirstValueAnyCase) {
  Header h;
  h.Add("X-A", "1");
  h.Add("x-a", "2");
  h.Add("X-Empty", "");
  EXPECT_EQ(h.Get("x-A"), "1");
  EXPECT_TRUE(h.Has("X-EMPTY"));
  EXPECT_EQ(h.Get("X-Empty"), "");
  // X begins both stored names but equals neither, so it must not be found.
  EXPECT_FALSE(h.Has("X"));
  EXPECT_EQ(h.Get("X"), "");
}

}  // namespace
}  // namespace httpd
