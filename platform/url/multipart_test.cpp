/*
 * Checks MultipartForm by feeding it well-formed and broken bodies and comparing the fields it
 * gives, or its refusal, with a known outcome. Read drives one fresh form through Feed, Finish and
 * values() and packs the result into an Outcome. ExpectEverySplit repeats that for short bodies at
 * each possible cut, and ExpectSplitsAroundBoundaries for longer ones near their boundary lines,
 * because the result must not depend on how the body is divided. Field and File build parts for
 * the boundary B and leave the final --B-- to the caller. The tests of KeepOnly and held() drive a
 * form directly, since Read offers neither.
 */
#include "platform/url/multipart.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace url {
namespace {

using Pairs = std::vector<Values::Pair>;

// 32 MiB. With the 10 MiB allowance a form then takes up to 44040192 bytes of field values and
// part headers, so the short bodies in the tables can't be refused for their size.
constexpr std::int64_t kServiceMemory = 33554432;

// What one reading gave. The defaulted comparison covers both members, so a refused body matches
// {false, {}} only if the form also dropped the fields it had already collected.
struct Outcome {
  bool ok;
  Pairs values;
  bool operator==(const Outcome&) const = default;
};

// gtest prints a mismatch through this operator, which it finds because it stands in the same
// namespace as Outcome. The brackets make empty names, empty values and trailing blanks visible.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << (o.ok ? "ok" : "refused") << " {";
  for (const auto& [k, v] : o.values) os << " [" << k << "]=[" << v << "]";
  return os << " }";
}

// Feeds `body` in pieces `step` bytes long (the first one `first` bytes long).
Outcome Read(std::string_view boundary, std::string_view body, std::size_t first, std::size_t step,
             std::int64_t maxMemory = kServiceMemory) {
  // A form reads one body and can't be reset, so each reading makes its own.
  MultipartForm form{std::string(boundary), maxMemory};
  // `first` may be 0; the form then gets an empty piece, which must change nothing.
  bool fed = form.Feed(body.substr(0, first));
  // `step` must be above 0 whenever bytes are left after the first piece, or the loop would not
  // end. Callers that pass the whole body as the first piece may give any step, as the loop then
  // never runs.
  for (std::size_t i = first; fed && i < body.size(); i += step) {
    fed = form.Feed(body.substr(i, step));
  }
  // Finish() stands on the left of && so that it runs even after a refused Feed. It has to come
  // before values() is read: a body that merely stops early is found out here, and only then are
  // its fields cleared.
  const bool ok = form.Finish() && fed;
  return {ok, form.values().pairs()};
}

// Reads `body` whole, cut in two at every position, and byte by byte; all must give `want`.
void ExpectEverySplit(std::string_view boundary, std::string_view body, const Outcome& want) {
  // The first piece is the whole body, so the step of 1 is not used.
  EXPECT_EQ(Read(boundary, body, body.size(), 1), want) << "whole";
  // Both ends are included: a cut at 0 gives an empty piece and then everything, a cut at
  // body.size() leaves nothing for a second piece. A body of n bytes is read n + 1 times here, so
  // the cost grows with the square of its length; keep the bodies short.
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    EXPECT_EQ(Read(boundary, body, cut, body.size()), want) << "cut at " << cut;
  }
  // Single bytes make each state stop and resume in the middle of its work, for instance between
  // the two final dashes or between the CR and LF that end a boundary line.
  EXPECT_EQ(Read(boundary, body, 0, 1), want) << "byte by byte";
}

// `body` is a C string and is read up to its first NUL, so a body with a NUL byte in it can't be
// put in this table.
struct Case {
  const char* name;
  const char* body;
  Outcome want;
};

TEST(MultipartForm, ReadsFields) {
  // A value ends where a line feed, two dashes and XyZ follow, and one CR just before them belongs
  // to the line end. So x CR CR LF --XyZ-- gives x CR: the search stops at the LF and a single CR
  // is taken off. Lines such as --Xy or -XyZ don't match and stay in the value. Skipped parts and
  // file parts leave the body well-formed, which is why each row expects true.
  const Case kCases[] = {
      {"two fields",
       "--XyZ\r\n"
       "Content-Disposition: form-data; name=\"id\"\r\n\r\n"
       "17\r\n"
       "--XyZ\r\n"
       "Content-Disposition: form-data; name=\"title\"\r\n\r\n"
       "Dentist at 9\r\n"
       "--XyZ--\r\n",
       {true, {{"id", "17"}, {"title", "Dentist at 9"}}}},
      {"bare line feeds",
       "--XyZ\nContent-Disposition: form-data; name=a\n\n1\n--XyZ\n"
       "Content-Disposition: form-data; name=b\n\n2\n--XyZ--",
       {true, {{"a", "1"}, {"b", "2"}}}},
      {"preamble and epilogue ignored",
       "This is a preamble.\r\n--XyZ\r\n"
       "Content-Disposition: form-data; name=a\r\n\r\nv\r\n--XyZ--\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=b\r\n\r\nlate\r\n--XyZ--\r\n",
       {true, {{"a", "v"}}}},
      {"preamble with a shorter dash line",
       "--Xy\r\n--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\nv\r\n--XyZ--",
       {true, {{"a", "v"}}}},
      {"repeated name keeps both in order",
       "--XyZ\r\nContent-Disposition: form-data; name=k\r\n\r\n1\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=k\r\n\r\n2\r\n--XyZ--",
       {true, {{"k", "1"}, {"k", "2"}}}},
      {"empty value and empty content",
       "--XyZ\r\nContent-Disposition: form-data; name=e\r\n\r\n\r\n--XyZ--",
       {true, {{"e", ""}}}},
      {"value keeps its inner line ends and dashes",
       "--XyZ\r\nContent-Disposition: form-data; name=v\r\n\r\n"
       "a\r\nb\nc\r\r\n--\r\n--Xy\r\n-XyZ\r\n \r\n--XyZ--",
       {true, {{"v", "a\r\nb\nc\r\r\n--\r\n--Xy\r\n-XyZ\r\n "}}}},
      {"value ends before a bare line feed too",
       "--XyZ\r\nContent-Disposition: form-data; name=v\r\n\r\nx\r\r\n--XyZ--",
       {true, {{"v", "x\r"}}}},
      {"header names and disposition in any case, other headers ignored",
       "--XyZ\r\ncontent-type: text/plain; charset=utf-8\r\n"
       "CONTENT-DISPOSITION: Form-Data; NAME=\"x\"\r\n"
       "Content-Transfer-Encoding: 8bit\r\n\r\nv\r\n--XyZ--",
       {true, {{"x", "v"}}}},
      {"first disposition counts",
       "--XyZ\r\nContent-Disposition: form-data; name=first\r\n"
       "Content-Disposition: form-data; name=second\r\n\r\nv\r\n--XyZ--",
       {true, {{"first", "v"}}}},
      {"folded header",
       "--XyZ\r\nContent-Disposition: form-data;\r\n\tname=\"f\"\r\n\r\nv\r\n--XyZ--",
       {true, {{"f", "v"}}}},
      {"quoted name with escapes and UTF-8",
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\\\"b; c=\xc3\xa9\"\r\n\r\nv\r\n"
       "--XyZ--",
       {true, {{"a\"b; c=\xc3\xa9", "v"}}}},
      {"padding after boundary lines",
       "--XyZ \t\r\nContent-Disposition: form-data; name=a\r\n\r\nv\r\n--XyZ  \n"
       "Content-Disposition: form-data; name=b\r\n\r\nw\r\n--XyZ--  trailing",
       {true, {{"a", "v"}, {"b", "w"}}}},
      {"skipped parts: no disposition, no name, empty name, other type, malformed",
       "--XyZ\r\n\r\nno headers\r\n"
       "--XyZ\r\nContent-Type: text/plain\r\n\r\nno disposition\r\n"
       "--XyZ\r\nContent-Disposition: form-data\r\n\r\nno name\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=\"\"\r\n\r\nempty name\r\n"
       "--XyZ\r\nContent-Disposition: attachment; name=x\r\n\r\nattachment\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=x; name=y\r\n\r\ntwice\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=\"x\r\n\r\nunterminated\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=kept\r\n\r\nyes\r\n--XyZ--",
       {true, {{"kept", "yes"}}}},
      {"file parts are not fields",
       "--XyZ\r\nContent-Disposition: form-data; name=up; filename=\"a.txt\"\r\n"
       "Content-Type: text/plain\r\n\r\nfile body\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=up2; filename=\"\"\r\n\r\n\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=up3; filename*=utf-8''%e2%82%ac\r\n\r\n"
       "x\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=id\r\n\r\n5\r\n--XyZ--",
       {true, {{"id", "5"}}}},
      {"body opening with a line end", "\r\n--XyZ\r\n\r\n\r\n--XyZ--", {true, {}}},
      {"final boundary at once", "--XyZ--", {true, {}}},
      {"epilogue right after the final dashes",
       "--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\nv\r\n--XyZ--x",
       {true, {{"a", "v"}}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectEverySplit("XyZ", c.body, c.want);
  }
}

TEST(MultipartForm, KeepOnlyKeepsTheFirstOfEachName) {
  // Part a is dropped because it is not asked for, and the second id because values() already has
  // one when that part ends. The dropped parts are still parsed, so a malformed one would refuse
  // the body.
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n"
      "--b\r\nContent-Disposition: form-data; name=id\r\n\r\n7\r\n"
      "--b\r\nContent-Disposition: form-data; name=id\r\n\r\n8\r\n"
      "--b\r\nContent-Disposition: form-data; name=c\r\n\r\n3\r\n--b--";
  // The form keeps only a span over this array, so the array is declared before the form and
  // outlives it.
  const std::string_view keep[] = {"id", "c"};
  MultipartForm form("b", 1 << 20);
  // Has to come before the first Feed: the choice is made as each part ends, and fields already
  // added are not removed.
  form.KeepOnly(keep);
  ASSERT_TRUE(form.Feed(body));
  ASSERT_TRUE(form.Finish());
  EXPECT_EQ(form.values().pairs(), (std::vector<Values::Pair>{{"id", "7"}, {"c", "3"}}));
}

TEST(MultipartForm, RefusesMalformedBodies) {
  // One complete part with its closing line end but no boundary line after it. On its own it is
  // refused at Finish(), as the form is still waiting in the content.
  const std::string part = "--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\nv\r\n";
  const std::string kCases[] = {
      "",
      "no boundary at all",
      "--XyZ",
      "--XyZ-",
      "--XyZ\r\n",
      "--XyZ\r",
      "--XyZ-not a boundary line\r\n" + part + "--XyZ--",
      part,
      part + "--XyZ",
      part + "--XyZ-",
      part + "--XyZ-x\r\n",
      part + "--XyZ \r\n",
      part + "--XyZ  --",
      part + "--XyZx\r\n--XyZ--",
      part + "--XyZ\rx\n--XyZ--",
      "--XyZ\r\nContent-Disposition: form-data; name=a\r\n",
      "--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\nunended",
      "--XyZ\r\nno colon here\r\n\r\nv\r\n--XyZ--",
      "--XyZ\r\n: empty name\r\n\r\nv\r\n--XyZ--",
      "--XyZ\r\nbad name: x\r\n\r\nv\r\n--XyZ--",
      "--XyZ\r\n continuation first\r\n\r\nv\r\n--XyZ--",
  };
  for (const std::string& body : kCases) {
    SCOPED_TRACE(body);
    // Several rows complete field a before they go wrong. In the one that ends in --XyZ-x, a=v has
    // been added by the time the x is seen, so the empty list checks that failing clears it.
    ExpectEverySplit("XyZ", body, Outcome{false, {}});
  }
}

// 70 bytes is the longest boundary taken. The bodies for the refused lengths are well-formed for
// their boundary, so the length alone can be the reason for refusal.
TEST(MultipartForm, RefusesABoundaryOfTheWrongLength) {
  const std::string b70(70, 'b');
  const std::string body70 =
      "--" + b70 + "\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--" + b70 + "--";
  EXPECT_EQ(Read(b70, body70, body70.size(), 1), (Outcome{true, {{"a", "1"}}}));
  const std::string b71(71, 'b');
  const std::string body71 = "--" + b71 + "--";
  EXPECT_EQ(Read(b71, body71, body71.size(), 1), (Outcome{false, {}}));
  // With an empty boundary, four dashes would read as a final boundary line, two dashes before the
  // boundary and two after it.
  EXPECT_EQ(Read("", "----", 4, 1), (Outcome{false, {}}));
}

// One field part, ready to be joined to others: its closing CRLF becomes the line end in front of
// the next boundary line. `name` goes into the quotes unescaped, so it must hold no quote or
// backslash, and `value` must not contain a line feed followed by --B. With a one-letter name the
// headers take 44 bytes, blank line included.
std::string Field(std::string_view name, std::string_view value) {
  std::string s = "--B\r\nContent-Disposition: form-data; name=\"";
  s += name;
  s += "\"\r\n\r\n";
  s += value;
  s += "\r\n";
  return s;
}

// Like Field, but the filename makes the form pass over the content. The headers still count
// against the form's memory: 103 bytes with a two-letter name.
std::string File(std::string_view name, std::string_view content) {
  std::string s = "--B\r\nContent-Disposition: form-data; name=\"";
  s += name;
  s += "\"; filename=\"f.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  s += content;
  s += "\r\n";
  return s;
}

// Repeats `unit` up to `size` bytes, the last copy cut short.
std::string Filled(std::string_view unit, std::size_t size) {
  std::string s;
  // The last copy may overshoot `size` by less than one unit, so this room is enough for the loop
  // to append without reallocating. `unit` must not be empty, or the loop would never reach
  // `size`.
  s.reserve(size + unit.size());
  while (s.size() < size) s += unit;
  s.resize(size);
  return s;
}

// Reads `body` in 64 KiB pieces.
Outcome ReadLarge(std::string_view body, std::int64_t maxMemory) {
  return Read("B", body, 0, 65536, maxMemory);
}

TEST(MultipartForm, BoundsFieldMemory) {
  // Fields may take maxMemory plus the allowance, headers included.
  const std::int64_t maxMemory = 1000;
  // The limit is 1000 + 10485760 = 10486760 bytes. This value and its 44 header bytes come to
  // 10485804 and fit.
  const std::string big(static_cast<std::size_t>(MultipartForm::kFieldAllowance), 'x');
  EXPECT_TRUE(ReadLarge(Field("f", big) + "--B--", maxMemory).ok);
  // The value alone is exactly 10486760 bytes and would just fit; the 44 header bytes push the sum
  // over the limit.
  EXPECT_FALSE(ReadLarge(Field("f", big + std::string(maxMemory, 'y')) + "--B--", maxMemory).ok);
  // Spread over several fields the sum counts.
  const std::string half(static_cast<std::size_t>(MultipartForm::kFieldAllowance / 2), 'h');
  // The two halves with their headers take 10485848 bytes and fit, so it is the 2000 bytes of the
  // third field that go past 10486760.
  EXPECT_FALSE(
      ReadLarge(Field("a", half) + Field("b", half) + Field("c", std::string(2000, 'c')) + "--B--",
                maxMemory)
          .ok);
  // File parts never count against the fields' room: none of their bytes are held.
  EXPECT_EQ(ReadLarge(File("up", big + big) + Field("f", big) + "--B--", maxMemory),
            (Outcome{true, {{"f", big}}}));
}

TEST(MultipartForm, BoundsPartsAndHeaders) {
  struct Case {
    const char* name;
    std::string body;
    bool wantOK;
  };
  // The loop starts at 1, so this holds 999 parts, one below kMaxParts; `manyParts` holds exactly
  // 1000. None of these strings has the final boundary line yet, which lets the rows add a last
  // part of either kind.
  std::string oneLess;
  for (int i = 1; i < MultipartForm::kMaxParts; ++i) oneLess += Field("p", "");
  const std::string manyParts = oneLess + Field("p", "");
  const std::string disposition = "Content-Disposition: form-data; name=h\r\n";
  // `n` must be at least 47, the fixed bytes, or the subtraction wraps around. For n = 10000 the
  // filler is 9953 bytes: 40 for the disposition line, 9958 for the X line and 2 for the blank
  // line. The CRLF of the boundary line is not counted; only blanks in front of it would be.
  auto withHeaderBytes = [&](std::size_t n) {
    // The disposition, a filler header and the blank line: n bytes.
    const std::size_t fixed = disposition.size() + 5 + 2;
    return "--B\r\n" + disposition + "X: " + std::string(n - fixed, 'x') + "\r\n\r\nv\r\n--B--";
  };
  const Case kCases[] = {
      {"as many parts as allowed", manyParts + "--B--", true},
      {"one part too many", manyParts + Field("p", "") + "--B--", false},
      {"a file as the last part allowed", oneLess + File("up", "x") + "--B--", true},
      {"a file as one part too many", manyParts + File("up", "x") + "--B--", false},
      {"header bytes at the limit", withHeaderBytes(MultipartForm::kMaxHeaderBytes), true},
      {"header bytes beyond it", withHeaderBytes(MultipartForm::kMaxHeaderBytes + 1), false},
      {"an endless header line", "--B\r\nX: " + std::string(20000, 'x'), false},
      {"endless padding", "--B" + std::string(20000, ' '), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read("B", c.body, c.body.size(), 1).ok, c.wantOK) << "whole";
    // In 7-byte pieces a long header line is counted while it is still incomplete, and padding is
    // added up over many calls, so the limits must come out the same as for a single piece.
    EXPECT_EQ(Read("B", c.body, 0, 7).ok, c.wantOK) << "in pieces";
  }
}

// Reads `body` cut once at every position near each boundary line (from the CR before it to
// the line end after it), the rest in 4 KiB pieces, and also in 7-byte and 4 KiB pieces; all
// must give `want`. For bodies too long to cut at every byte.
void ExpectSplitsAroundBoundaries(std::string_view body, const Outcome& want,
                                  std::int64_t maxMemory) {
  constexpr std::string_view kDelimiter = "\n--B";
  EXPECT_EQ(Read("B", body, body.size(), 1, maxMemory), want) << "whole";
  EXPECT_EQ(Read("B", body, 0, 7, maxMemory), want) << "7-byte pieces";
  EXPECT_EQ(Read("B", body, 0, 4096, maxMemory), want) << "4 KiB pieces";
  // `at` is the line feed in front of a boundary line; searching again from at + 1 finds the next
  // one.
  for (std::size_t at = body.find(kDelimiter); at != std::string_view::npos;
       at = body.find(kDelimiter, at + 1)) {
    // Starts one byte before the CR. The test for at < 2 keeps the unsigned subtraction from
    // wrapping.
    const std::size_t from = at < 2 ? 0 : at - 2;
    // Goes four bytes past the boundary, enough for the final dashes or a CRLF and a little of
    // what follows. With the line feed at 30 the cuts run from 28 to 38. The cap avoids repeating
    // the uncut reading.
    const std::size_t to = std::min(body.size(), at + kDelimiter.size() + 4);
    for (std::size_t cut = from; cut <= to; ++cut) {
      EXPECT_EQ(Read("B", body, cut, 4096, maxMemory), want) << "cut at " << cut;
    }
  }
}

// A file part's bytes change nothing but whether the body is well-formed: the same fields come
// out, and the same bodies are refused, whatever the form's memory and however the body is cut.
TEST(MultipartForm, FilePartsGiveTheFieldsAroundThem) {
  struct Case {
    const char* name;
    std::string body;
    Outcome want;
  };
  // The 29-byte unit is full of near matches: --b differs in case and -B-- has one dash too few.
  // Where two copies meet, the closing dashes are followed by the f of the next copy, so no
  // boundary line arises there either. A changed unit must keep this, or the file would end early.
  const std::string large = Filled("file bytes \r\n--b\r\n-B--\r\n\r\r\n--", 300000);
  // Left without the blank line that ends the headers, so that a row can add a header or start the
  // content.
  const std::string fileHead =
      "--B\r\nContent-Disposition: form-data; name=up; filename=\"f.bin\"\r\n";
  // In the refused rows a field id is complete before the file goes wrong, and it must not
  // survive. The line --Bad is refused because --B already matches as a boundary line and the a
  // after it is neither a blank nor a line end.
  const Case kCases[] = {
      {"id after a file",
       File("up", "file body") + Field("id", "9") + "--B--",
       {true, {{"id", "9"}}}},
      {"id before a file", Field("id", "9") + File("up", "x") + "--B--\r\n", {true, {{"id", "9"}}}},
      {"ids before and after a file",
       Field("id", "1") + File("up", "x") + Field("id", "2") + "--B--",
       {true, {{"id", "1"}, {"id", "2"}}}},
      {"a file alone", File("up", "content") + "--B--", {true, {}}},
      {"an empty file", File("up", "") + Field("id", "4") + "--B--", {true, {{"id", "4"}}}},
      {"a file named id is no field", File("id", "7") + "--B--", {true, {}}},
      {"a file of line ends, dashes and near boundary lines",
       File("up", "\r\n--\r\n--b\r\n-B\n\r\r\n--\r\nB--\r\n") + Field("id", "6") + "--B--",
       {true, {{"id", "6"}}}},
      {"files of several sizes around a field",
       File("small", std::string(150, 's')) + Field("id", "9") +
           File("big", std::string(2000, 'b')) + File("bigger", std::string(550, 'c')) +
           "--B--\r\n",
       {true, {{"id", "9"}}}},
      {"a large file, then id",
       File("up", large) + Field("id", "3") + "--B--",
       {true, {{"id", "3"}}}},
      {"id, then a large file",
       Field("id", "3") + File("up", large) + "--B--",
       {true, {{"id", "3"}}}},
      {"a file that never ends", Field("id", "1") + fileHead + "\r\nunended", {false, {}}},
      {"a large file that never ends", Field("id", "1") + File("up", large), {false, {}}},
      {"a file ended by a boundary line with more after it",
       Field("id", "1") + File("up", "x") + "--B-x\r\n",
       {false, {}}},
      {"a file line that begins with the boundary line",
       Field("id", "1") + File("up", "a\r\n--Bad\r\n") + "--B--",
       {false, {}}},
      {"a file whose headers pass the limit",
       Field("id", "1") + fileHead + "X: " + std::string(MultipartForm::kMaxHeaderBytes, 'x') +
           "\r\n\r\nc\r\n--B--",
       {false, {}}},
  };
  for (const Case& c : kCases) {
    // The 64 bytes are far less than the large file; its content must make no difference, because
    // only field values and part headers count.
    for (const std::int64_t maxMemory : {std::int64_t{64}, kServiceMemory}) {
      SCOPED_TRACE(testing::Message() << c.name << ", maxMemory " << maxMemory);
      ExpectSplitsAroundBoundaries(c.body, c.want, maxMemory);
    }
  }
}

// held() is what the server's memory budget is told: a field's value counts as it grows, a
// file's content never does.
TEST(MultipartForm, HeldCountsFieldValuesButNoFileContent) {
  // The body is 64 pieces long, so content that piled up would stand out clearly from a buffer of
  // about one piece.
  constexpr std::size_t kSize = 1 << 20;
  constexpr std::size_t kPiece = 16384;
  const std::string content(kSize, 'x');
  for (const bool file : {false, true}) {
    SCOPED_TRACE(file ? "file" : "field");
    const std::string body = file ? File("up", content) : Field("f", content);
    MultipartForm form{"B", kServiceMemory};
    for (std::size_t i = 0; i < body.size(); i += kPiece) {
      // Stops at a refusal, since a failed form releases its buffer and held() would then say
      // nothing about the part.
      ASSERT_TRUE(form.Feed(std::string_view(body).substr(i, kPiece)));
    }
    if (file) {
      // No boundary line follows, so the part is still open. Beyond a piece the buffer keeps only
      // the last 4 bytes, the length of a line feed and --B. The bound of four pieces leaves room
      // for a capacity larger than the bytes in use.
      EXPECT_LE(form.held(), 4 * kPiece);
    } else {
      // The value is still two bytes short of kSize, as the last two x wait in the buffer with the
      // CRLF. held() adds the capacity of that buffer, which more than makes up for them.
      EXPECT_GE(form.held(), kSize);
    }
  }
}

}  // namespace
}  // namespace url
