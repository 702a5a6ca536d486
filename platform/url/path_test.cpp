#include "platform/url/path.h"

#include <gtest/gtest.h>

#include <string>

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
  }
}

}  // namespace
}  // namespace url
