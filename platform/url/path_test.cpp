#include "platform/url/path.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace url {
namespace {

TEST(CleanPath, GivesTheCanonicalForm) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case kCases[] = {
      {"", "/"},
      {"/", "/"},
      {"//", "/"},
      {"///", "/"},
      {"a", "/a"},
      {"a/b/", "/a/b/"},
      {"/create_event", "/create_event"},
      {"/a/b/", "/a/b/"},
      {"/a//b", "/a/b"},
      {"//a", "/a"},
      {"/a//", "/a/"},
      {"/a/./b/", "/a/b/"},
      {"/./a", "/a"},
      {"/.", "/"},
      {"/./", "/"},
      {".", "/"},
      {"/a/.", "/a"},
      {"/a/./", "/a/"},
      {"/..", "/"},
      {"/../", "/"},
      {"..", "/"},
      {"/../a", "/a"},
      {"/a/..", "/"},
      {"/a/../", "/"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/a/../../b", "/b"},
      {"/a/b/../../..", "/"},
      {"/a/b/c/../../d", "/a/d"},
      {"/a/../b/./c//", "/b/c/"},
      {"/...", "/..."},
      {"/..a/.b/a..", "/..a/.b/a.."},
      {"/%2e%2e/x", "/%2e%2e/x"},
      {"/%2E/x", "/%2E/x"},
      {"/a%2f../b", "/a%2f../b"},
      {"/a%2f%2e%2e/b", "/a%2f%2e%2e/b"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    const std::string got = CleanPath(c.in);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(CleanPath(got), got) << "cleaning is not idempotent";
    EXPECT_EQ(IsCleanPath(c.in), got == c.in);
  }
}

// IsCleanPath stands in for comparing a path with its cleaned form: the two must agree on every
// path. Every string of up to 8 bytes over the bytes that cleaning looks at (with a letter and
// an escaped dot's '%' for the rest) is tried.
TEST(IsCleanPath, AgreesWithCleanPathOnEveryShortPath) {
  constexpr std::string_view kBytes = "/.a%";
  constexpr std::size_t kMaxLength = 8;
  std::string p;
  std::size_t disagreements = 0;
  // Counts through the strings of each length as numbers written in kBytes' digits.
  for (std::size_t length = 0; length <= kMaxLength; ++length) {
    std::vector<std::size_t> digits(length, 0);
    for (;;) {
      p.clear();
      for (const std::size_t d : digits) p += kBytes[d];
      if (IsCleanPath(p) != (CleanPath(p) == p) && ++disagreements <= 10) {
        ADD_FAILURE() << "IsCleanPath(\"" << p << "\") = " << IsCleanPath(p);
      }
      std::size_t i = 0;
      while (i < length && ++digits[i] == kBytes.size()) digits[i++] = 0;
      if (i == length) break;
    }
  }
  EXPECT_EQ(disagreements, 0u);
}

}  // namespace
}  // namespace url
