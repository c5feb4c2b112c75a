/*
 * Checks the hourly limit on workspace sign-ups per address: five pass, and further ones are held
 * until the oldest is 3600 seconds old. WorkspaceList supplies a clock that the tests move or
 * break, and passed counts how many calls to held were let through.
 */
#include "zizo/server/auth/workspace_attempts.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zizo::server::auth {
namespace {

using std::chrono::seconds;

// A list on a clock that moves only when told, and breaks when told.
struct WorkspaceList {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  bool clock_fails = false;
  // The callback keeps a pointer to this struct, so a copied or moved WorkspaceList would still
  // read the first one's clock.
  WorkspaceAttempts list{[this] {
    if (clock_fails) throw std::runtime_error("no clock");
    return now;
  }};

  // How many of `times` sign-ups of the address are let through.
  int passed(std::string_view email, int times = 1) {
    int through = 0;
    // held both asks and records: a false answer uses up one of the five places.
    for (int i = 0; i < times; ++i) through += list.held(email) ? 0 : 1;
    return through;
  }
};

TEST(WorkspaceAttempts, FiveSignUpsAnHourPerAddress) {
  WorkspaceList w;
  EXPECT_EQ(w.passed("ada@clinic.test", 5), 5);
  w.now += seconds(1800);
  EXPECT_EQ(w.passed("ada@clinic.test", 3), 0) << "a held address records nothing";
  EXPECT_EQ(w.passed("ADA@clinic.test"), 1) << "compared byte for byte: the caller lower-cases";
  EXPECT_EQ(w.passed("bea@clinic.test"), 1);
  w.now += seconds(1799);
  EXPECT_EQ(w.passed("ada@clinic.test"), 0) << "the oldest is 3599 s old";
  w.now += seconds(1);
  // The three refused tries at second 1800 took no place, so all five are free at second 3600 and
  // the sixth call is held again.
  EXPECT_EQ(w.passed("ada@clinic.test", 6), 5) << "the five reached an hour together";
}

TEST(WorkspaceAttempts, AClockThatGoesBackKeepsItsEntries) {
  WorkspaceList w;
  EXPECT_EQ(w.passed("ada@clinic.test", 5), 5);
  w.now -= seconds(7200);
  EXPECT_EQ(w.passed("ada@clinic.test"), 0);
}

TEST(WorkspaceAttempts, SignUpsAtOnceNeverPassTheHoldTogether) {
  WorkspaceList w;
  std::atomic<int> through = 0;
  std::vector<std::jthread> callers;
  // 16 threads with 4 calls each make 64 tries for 5 places. Asking and recording must be one
  // step, or more than five could pass.
  for (int i = 0; i < 16; ++i)
    callers.emplace_back([&] {
      for (int n = 0; n < 4; ++n) through += w.list.held("ada@clinic.test") ? 0 : 1;
    });
  // Destroying a jthread joins it, so the total is read after the last call.
  callers.clear();
  EXPECT_EQ(through.load(), 5);
}

TEST(WorkspaceAttempts, ABrokenListHoldsNobodyFromThenOn) {
  WorkspaceList w;
  EXPECT_EQ(w.passed("ada@clinic.test", 5), 5);
  w.clock_fails = true;
  // The exception does not reach the caller; the sign-up is let through. The list stays open after
  // the clock recovers, and even the five entries from before no longer hold.
  EXPECT_EQ(w.passed("ada@clinic.test"), 1);
  w.clock_fails = false;
  EXPECT_EQ(w.passed("ada@clinic.test", 10), 10);
}

}  // namespace
}  // namespace zizo::server::auth
