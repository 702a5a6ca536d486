#include "internal/calendar/title_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace calendar {
namespace {

// Texts on both sides of the in-place limit of 19 bytes, with NUL and non-ASCII bytes.
std::vector<std::string> SampleTexts() {
  std::vector<std::string> texts = {"", std::string(1, '\0'), "\xff"};
  for (std::size_t n : {15, 16, 18, 19, 20, 64, 1000}) {
    std::string t;
    for (std::size_t i = 0; i < n; ++i) t += static_cast<char>('a' + i % 26);
    t[n / 2] = '\0';
    texts.push_back(t);
  }
  return texts;
}

TEST(StoredTitle, KeepsTheBytesThroughCopiesAndMoves) {
  for (const std::string& text : SampleTexts()) {
    SCOPED_TRACE(text.size());
    const StoredTitle title(text);
    EXPECT_EQ(title.view(), text);
    StoredTitle copy(title);
    EXPECT_EQ(copy.view(), text);
    EXPECT_NE(copy.view().data(), title.view().data());
    StoredTitle moved(std::move(copy));
    EXPECT_EQ(moved.view(), text);
    EXPECT_EQ(copy.view(), "");  // NOLINT(bugprone-use-after-move): moved-from is empty
    EXPECT_EQ(title.view(), text);
  }
}

TEST(StoredTitle, AssignsBetweenAnyTwoLengths) {
  const std::vector<std::string> texts = SampleTexts();
  for (const std::string& from : texts) {
    for (const std::string& to : texts) {
      SCOPED_TRACE(testing::Message() << from.size() << " <- " << to.size());
      StoredTitle copied(from);
      const StoredTitle source(to);
      copied = source;
      EXPECT_EQ(copied.view(), to);
      EXPECT_EQ(source.view(), to);

      StoredTitle moved(from);
      moved = StoredTitle(to);
      EXPECT_EQ(moved.view(), to);

      StoredTitle self(from);
      const StoredTitle& alias = self;
      self = alias;
      EXPECT_EQ(self.view(), from);
    }
  }
}

}  // namespace
}  // namespace calendar
