#include "zizo/server/auth/attempt_limiter.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zizo::server::auth {
namespace {

using std::chrono::seconds;

// A limiter on a clock that moves only when told.
struct Limiter {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  AttemptLimiter limiter{[this] { return now; }};

  void record(std::string_view key, int times = 1) {
    for (int i = 0; i < times; ++i) limiter.rate_record(key);
  }
};

// Checks under one key, in any letter case, are held two at a time; one that
// ends makes room, and other keys are never held by them.
TEST(AttemptLimiter, AKeyHoldsTwoChecksAtOnce) {
  Limiter l;
  auto first = l.limiter.begin_check("ada@clinic.test");
  auto second = l.limiter.begin_check("ADA@clinic.test");
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(l.limiter.begin_check("Ada@Clinic.Test"));
  EXPECT_TRUE(l.limiter.begin_check("bea@clinic.test"));
  auto moved = std::move(*first);
  first.reset();
  EXPECT_FALSE(l.limiter.begin_check("ada@clinic.test")) << "a moved check still counts";
  { auto ended = std::move(moved); }
  auto third = l.limiter.begin_check("ada@clinic.test");
  EXPECT_TRUE(third);
  EXPECT_FALSE(l.limiter.begin_check("ada@clinic.test"));
  EXPECT_FALSE(l.limiter.rate_limited("ada@clinic.test")) << "a refused check is no failed attempt";
}

TEST(AttemptLimiter, TenEventsInsideTheWindowHoldAKey) {
  Limiter l;
  EXPECT_FALSE(l.limiter.rate_limited("ada@clinic.test"));
  EXPECT_EQ(l.limiter.size(), 0u) << "asking adds nothing";
  l.record("ada@clinic.test", 9);
  EXPECT_FALSE(l.limiter.rate_limited("ada@clinic.test"));
  l.record("ADA@Clinic.Test");
  EXPECT_TRUE(l.limiter.rate_limited("ada@clinic.test"));
  EXPECT_TRUE(l.limiter.rate_limited("Ada@CLINIC.test"));
  EXPECT_FALSE(l.limiter.rate_limited("bea@clinic.test"));
  // Full Unicode lower-casing: beyond ASCII too.
  l.record("ÄRZTIN@klinik.test", 10);
  EXPECT_TRUE(l.limiter.rate_limited("ärztin@klinik.test"));
  l.limiter.rate_clear("ada@CLINIC.test");
  EXPECT_FALSE(l.limiter.rate_limited("ada@clinic.test"));
  l.limiter.rate_clear("never@recorded.test");
  EXPECT_EQ(l.limiter.size(), 1u);
}

TEST(AttemptLimiter, AnEventCountsForSixHundredSeconds) {
  Limiter l;
  l.record("key");
  l.now += seconds(100);
  l.record("key", 9);
  l.now += seconds(499);
  EXPECT_TRUE(l.limiter.rate_limited("key")) << "the oldest is 599 s old";
  l.now += seconds(1);
  EXPECT_FALSE(l.limiter.rate_limited("key")) << "the oldest reached 600 s";
  l.record("key");
  EXPECT_TRUE(l.limiter.rate_limited("key"));
  l.now += seconds(600);
  EXPECT_FALSE(l.limiter.rate_limited("key"));
  EXPECT_EQ(l.limiter.size(), 0u) << "a key without events leaves the table";
}

TEST(AttemptLimiter, AClockThatGoesBackKeepsItsEvents) {
  Limiter l;
  l.record("key", 10);
  l.now -= seconds(1000);
  EXPECT_TRUE(l.limiter.rate_limited("key"));
}

TEST(AttemptLimiter, ANewKeyAtAFullTableSweepsOutTheQuietOnes) {
  Limiter l;
  l.record("held", 10);
  l.now += seconds(100);
  for (std::size_t i = 1; i < AttemptLimiter::kSweepAt - 1; ++i) l.record("old-" + std::to_string(i));
  l.now += seconds(250);
  l.record("recent");
  ASSERT_EQ(l.limiter.size(), AttemptLimiter::kSweepAt);
  l.now += seconds(100);  // "held" is 450 s quiet, the "old-" keys 350 s, "recent" 100 s

  l.record("recent");  // a key already present never sweeps
  EXPECT_EQ(l.limiter.size(), AttemptLimiter::kSweepAt);
  EXPECT_TRUE(l.limiter.rate_limited("held"));

  l.record("new");
  EXPECT_EQ(l.limiter.size(), 2u) << "recent and new remain";
  EXPECT_FALSE(l.limiter.rate_limited("held")) << "swept, so released";
  l.record("recent", 8);
  EXPECT_TRUE(l.limiter.rate_limited("recent")) << "a kept key keeps all its events";
}

TEST(AttemptLimiter, NoUpperBoundWhenEveryKeyIsRecent) {
  Limiter l;
  for (std::size_t i = 0; i < AttemptLimiter::kSweepAt; ++i) l.record("k-" + std::to_string(i));
  l.record("one more");
  EXPECT_EQ(l.limiter.size(), AttemptLimiter::kSweepAt + 1);
}

// Under a flood of new keys inside the window a sweep frees little; were the
// next new key to sweep again, every request would scan the whole table under
// the lock. The next sweep waits until the table has doubled.
TEST(AttemptLimiter, ASweepThatFreedLittleWaitsForTheTableToDouble) {
  Limiter l;
  for (std::size_t i = 0; i < AttemptLimiter::kSweepAt; ++i) l.record("k-" + std::to_string(i));
  l.record("one more");  // sweeps, and frees nothing
  ASSERT_EQ(l.limiter.size(), AttemptLimiter::kSweepAt + 1);
  l.now += AttemptLimiter::kSweepAge;  // every key so far could go now

  l.record("two more");
  EXPECT_EQ(l.limiter.size(), AttemptLimiter::kSweepAt + 2) << "no sweep before the table doubled";
  for (std::size_t i = l.limiter.size(); i < 2 * AttemptLimiter::kSweepAt; ++i) l.record("m-" + std::to_string(i));
  ASSERT_EQ(l.limiter.size(), 2 * AttemptLimiter::kSweepAt);
  l.record("doubled");
  EXPECT_EQ(l.limiter.size(), AttemptLimiter::kSweepAt) << "the quiet keys went; the recent ones and the new stay";
}

}  // namespace
}  // namespace zizo::server::auth
