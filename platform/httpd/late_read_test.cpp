// LateReadPolicy: when a kept-alive connection's next read begins late, learned from what the
// loop's late reads found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/httpd/channel.h"
#include "platform/httpd/limits.h"

namespace httpd {
namespace {

// Asks the policy `reads` times, each late read finding `found`; how many began late.
int LateOf(LateReadPolicy& policy, int reads, bool found) {
  int late = 0;
  for (int i = 0; i < reads; ++i) {
    if (!policy.ReadLate()) continue;
    ++late;
    policy.Note(found);
  }
  return late;
}

TEST(LateReadPolicy, LearnsFromWhatItsLateReadsFound) {
  const int probe = static_cast<int>(kLateReadProbe);
  struct Case {
    std::string name;
    std::vector<bool> before;  // what earlier late reads found, in order
    int reads;
    bool found;
    int late;  // how many of `reads` begin late
  };
  const std::vector<Case> cases = {
      {"a fresh loop reads late", {}, 10, true, 10},
      {"late reads that find the request go on", {true, true}, 100, true, 100},
      {"an empty read after one that found is forgiven", {true, false}, 1, true, 1},
      // From a fresh count one empty read is enough; then only the probes begin late.
      {"an empty read stops it, but for the probes", {}, 1 + 3 * probe, false, 1 + 3},
      // Without the bound, a thousand reads that found would take a thousand empty ones to undo.
      {"the count is bounded", std::vector<bool>(1000, true), kLateReadBound + 2, false,
       kLateReadBound + 1},
  };
  for (const Case& c : cases) {
    LateReadPolicy policy;
    for (bool found : c.before) {
      ASSERT_TRUE(policy.ReadLate()) << c.name;
      policy.Note(found);
    }
    EXPECT_EQ(LateOf(policy, c.reads, c.found), c.late) << c.name;
  }
}

TEST(LateReadPolicy, AProbeThatFindsTheRequestStartsItAgain) {
  LateReadPolicy policy;
  ASSERT_TRUE(policy.ReadLate());
  policy.Note(false);  // below zero: reads begin at once
  int atOnce = 0;
  while (!policy.ReadLate()) ++atOnce;
  EXPECT_EQ(atOnce, static_cast<int>(kLateReadProbe) - 1);
  policy.Note(true);  // the probe found the traffic changed: back at zero
  EXPECT_EQ(LateOf(policy, 5, true), 5);
}

}  // namespace
}  // namespace httpd
