#include "zizo/server/db/start_wait.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace zizo::server::db {
namespace {

using namespace std::chrono_literals;

// What the start is told to wait for, as the health check reads it: a
// failure is told until the start moves on to another step, and then that
// step, never the failure it left behind (a database that came back while an
// index is rebuilt is no longer what the start waits for).
TEST(StartWait, WhatIsToldIsTheStepUnderWayOrTheFailureNoStepFollowed) {
  struct Reset {
    ~Reset() { set_start_waits_for(StartWaitsFor::Nothing); }
  } reset;
  EXPECT_EQ(start_wait_now(0s), StartWaitsFor::Nothing);
  {
    StartStep building("an index", StartWaitsFor::IndexBuild);
    EXPECT_EQ(start_wait_now(1h), StartWaitsFor::Nothing) << "a step is told once it has taken a while";
    EXPECT_EQ(start_wait_now(0s), StartWaitsFor::IndexBuild);
    set_start_waits_for(StartWaitsFor::Database);
    EXPECT_EQ(start_wait_now(1h), StartWaitsFor::Database) << "a failure within the step is told at once";
    {
      StartStep again("the index again", StartWaitsFor::IndexBuild);
      EXPECT_EQ(start_wait_now(1h), StartWaitsFor::IndexBuild) << "the step after the failure, at once";
      {
        StartStep connecting("a connection", StartWaitsFor::Database);
        EXPECT_EQ(start_wait_now(1h), StartWaitsFor::Database);
      }
      EXPECT_EQ(start_wait_now(1h), StartWaitsFor::IndexBuild);
    }
    EXPECT_EQ(start_wait_now(1h), StartWaitsFor::Database) << "no step since the failure";
  }
  set_start_waits_for(StartWaitsFor::LiveTraffic);
  EXPECT_EQ(start_wait_now(1h), StartWaitsFor::LiveTraffic);
  set_start_waits_for(StartWaitsFor::Nothing);
  EXPECT_EQ(start_wait_now(0s), StartWaitsFor::Nothing);
}

}  // namespace
}  // namespace zizo::server::db
