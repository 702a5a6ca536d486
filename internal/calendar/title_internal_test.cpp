/*
 * Checks that StoredTitle keeps text and its JSON flag through construction, copying, moving and
 * assignment. SampleTexts supplies lengths around the in-place limit, so both layouts go through
 * the same expectations. Sources are read again after an operation, to show that copies stay
 * independent and moved-from titles become empty.
 */
#include "internal/calendar/title_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace calendar {
namespace {

// Texts on both sides of the in-place limit of 19 bytes, with NUL and non-ASCII bytes, and the
// same sizes written in JSON as they are (so that the tag's flag is set beside each size).
std::vector<std::string> SampleTexts() {
  std::vector<std::string> texts = {"", std::string(1, '\0'), "\xff", "a"};
  for (std::size_t n : {15, 16, 18, 19, 20, 64, 1000}) {
    std::string t;
    // Neighbouring bytes differ, so a shifted or overwritten copy cannot pass for the original.
    for (std::size_t i = 0; i < n; ++i) t += static_cast<char>('a' + i % 26);
    texts.push_back(t);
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
    // Different addresses show a deep copy. Two titles sharing one heap block would both delete
    // it.
    EXPECT_NE(copy.view().data(), title.view().data());
    StoredTitle moved(std::move(copy));
    EXPECT_EQ(moved.view(), text);
    EXPECT_EQ(copy.view(), "");  // NOLINT(bugprone-use-after-move): moved-from is empty
    EXPECT_EQ(title.view(), text);
  }
}

TEST(StoredTitle, KnowsWhetherItIsWrittenAsIs) {
  std::vector<std::string> texts = SampleTexts();
  texts.insert(texts.end(), {"Standup", "say \"hi\"", "a < b", std::string(30, 'x') + "&"});
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // The expected flag comes from the JSON writer itself, so the test follows its rules instead
    // of repeating them.
    const bool asIs = json::WrittenAsIs(text);
    const StoredTitle title(text);
    EXPECT_EQ(title.writtenAsIs(), asIs);
    EXPECT_EQ(StoredTitle(title).writtenAsIs(), asIs);
    // Starts with the flag clear, so assignment must bring the flag over along with the bytes.
    StoredTitle assigned("\"");
    assigned = title;
    EXPECT_EQ(assigned.writtenAsIs(), asIs);
    StoredTitle moved(std::move(assigned));
    EXPECT_EQ(moved.writtenAsIs(), asIs);
    EXPECT_FALSE(assigned.writtenAsIs());  // NOLINT(bugprone-use-after-move): moved-from is empty
  }
  // At 19 bytes the text fills all the space before the tag, which then holds the size and the
  // flag together: 0x13 | 0x40 = 0x53.
  EXPECT_TRUE(StoredTitle(std::string(19, 'a')).writtenAsIs());
  EXPECT_FALSE(StoredTitle("a\"").writtenAsIs());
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
      // The parameter is taken by value, so a full copy exists before the swap and self-assignment
      // keeps the text.
      self = alias;
      EXPECT_EQ(self.view(), from);
    }
  }
}

}  // namespace
}  // namespace calendar
