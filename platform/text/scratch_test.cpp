#include "platform/text/scratch.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace text {
namespace {

TEST(Scratch, KeepsTheBufferUpToItsCapacity) {
  constexpr std::size_t kKept = 1024;
  struct Case {
    const char* name;
    std::size_t written;  // bytes built during the loan
    bool kept;            // whether the kept string still holds that room afterwards
  };
  const Case kCases[] = {
      {"small text", 100, true},
      {"at the capacity", kKept, true},
      {"past it", kKept + 1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string kept = "left over from the last loan";
    {
      Scratch scratch(kept, kKept);
      EXPECT_EQ(scratch.text(), "");
      scratch.text().reserve(c.written);
      scratch.text().append(c.written, 'x');
    }
    EXPECT_EQ(kept.capacity() >= c.written, c.kept) << kept.capacity();
  }
}

}  // namespace
}  // namespace text
