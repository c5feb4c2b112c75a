// The marks a PC names its machine by to the cloud: one per network card, the
// same on every call, none shared with the same machine on another port (two
// programs of one machine serve as two PCs).

#include "zizo/workstation/machine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace zizo::workstation::machine {
namespace {

TEST(MachineMarks, AreTheSameOnEveryCallAndAnotherSetOnAnotherPort) {
  auto at_home = marks(3000);
  if (at_home.empty()) GTEST_SKIP() << "this machine has no network card to read";
  EXPECT_EQ(marks(3000), at_home);
  EXPECT_TRUE(std::ranges::is_sorted(at_home));
  for (const auto& mark : at_home) EXPECT_THAT(mark, ::testing::MatchesRegex("[0-9a-f]{64}"));
  for (const auto& mark : marks(3001))
    EXPECT_EQ(std::ranges::find(at_home, mark), at_home.end()) << "another port is another PC";
}

}  // namespace
}  // namespace zizo::workstation::machine
