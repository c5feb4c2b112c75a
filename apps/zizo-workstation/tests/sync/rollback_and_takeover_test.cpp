// The withdrawn version's day and night, and the takeover timers' rulings.

#include "zizo/platform/files.hpp"
#include "zizo/testing/log_capture.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/version.hpp"
#include "zizo/workstation/sync/loop.hpp"
#include "zizo/workstation/sync/rollback.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace zizo::workstation::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets a data folder of its own, named to the code by the environment, so a notice or
// told marker left by one test is not met by the next.
class WithdrawnVersion : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("OSTREL_WORKSTATION_DATA", data_.path().c_str(), 1); }

  // Handles the withdrawal at `hour`; true when the rollback was started.
  bool handled(std::string_view version, std::optional<int> hour) {
    int started = 0;
    update::RollbackStart start{
        .running_program = [&]() -> std::expected<fs::path, std::string> {
          // Asking for the running program is what counts as a start. The error returned keeps the
          // test from launching anything, and its text is what the night cases look for in the
          // log.
          ++started;
          return std::unexpected("no program in this test");
        },
        .spawn = [](const fs::path&, std::optional<std::string_view>) -> std::expected<void, std::string> {
          return {};
        },
    };
    handle_rollback(version, hour, start);
    return started > 0;
  }
  std::string notice() {
    auto text = platform::read_file(data_.path() / "notice.json");
    return text ? *text : "<none>";
  }
  void forget_notice() { fs::remove(data_.path() / "notice.json"); }

  zizo::testing::TempDir data_{"zizo-rollback"};
  std::string running_{kVersion};
};

TEST_F(WithdrawnVersion, TheNightRollsBackAndTheDayTellsTheUserOnce) {
  zizo::testing::LogCapture log;
  struct Case {
    std::optional<int> hour;
    bool night;
  };
  // The cases stand on both edges: 21 to 6 is night, 7 to 20 is day. An unknown hour counts as
  // day, so the user is warned and nothing is rolled back.
  for (auto [hour, night] :
       {Case{6, true}, Case{21, true}, Case{0, true}, Case{7, false}, Case{20, false}, Case{std::nullopt, false}}) {
    // Without this the marker left at 7 would silence the warning at 20 and at the unknown hour,
    // and the notice check would fail for them.
    fs::remove(data_.path() / "rollback-told.txt");
    forget_notice();
    EXPECT_EQ(handled(running_, hour), night) << (hour ? *hour : -1);
    EXPECT_NE(notice(), "<none>") << "night: the notice of the rollback; day: the warning";
  }
  EXPECT_EQ(log.count("error zizo_workstation::sync: rollback: no program in this test"), 3) << log.text();
  EXPECT_EQ(log.count("warning zizo_workstation::sync: Ostrel withdrew " + running_ +
                      ": going back to the version before it"),
            3);
}

TEST_F(WithdrawnVersion, TwoDaytimeRoundsWriteTheNoticeOnce) {
  EXPECT_FALSE(handled(running_, 7));
  EXPECT_NE(
      notice().find("Ostrel " + running_ + " is being withdrawn. This PC goes back to the version before it tonight."),
      std::string::npos)
      << notice();
  EXPECT_EQ(*platform::read_file(data_.path() / "rollback-told.txt"), running_);
  forget_notice();
  EXPECT_FALSE(handled(running_, 12));
  EXPECT_EQ(notice(), "<none>") << "told once";

  // A marker with a line end is another content: the user is told again.
  ASSERT_TRUE(platform::replace_file(data_.path() / "rollback-told.txt", running_ + "\n"));
  handled(running_, 12);
  EXPECT_NE(notice(), "<none>");
  EXPECT_EQ(*platform::read_file(data_.path() / "rollback-told.txt"), running_);
}

TEST_F(WithdrawnVersion, AnotherVersionDoesNothing) {
  for (std::optional<int> hour : {std::optional<int>(3), std::optional<int>(12)}) {
    // A longer version that begins with the running one, or the same one after a space, is no
    // match: the texts are compared whole. Hours 3 and 12 try both the night and the day.
    EXPECT_FALSE(handled(running_ + ".1", hour));
    EXPECT_FALSE(handled(" " + running_, hour));
  }
  EXPECT_EQ(notice(), "<none>");
  EXPECT_FALSE(fs::exists(data_.path() / "rollback-told.txt"));
}

TEST(Takeover, AStandbyPcTakesOverOnlyWhenNeitherTheCloudNorTheHolderAnsweredFor120s) {
  SyncClock::Monotonic t0{};
  struct Case {
    std::chrono::seconds cloud_ago, holder_ago;
    bool due;
  };
  for (auto [cloud, holder, due] : {Case{120s, 120s, true}, Case{119s, 500s, false}, Case{500s, 119s, false},
                                    Case{121s, 130s, true}, Case{0s, 0s, false}}) {
    auto now = t0 + 1000s;
    // The lease time is left at t0, 1000 s back. Both silences must reach 120 s, the limit
    // included: with the cloud heard 119 s ago, a holder silent for 500 s changes nothing.
    EXPECT_EQ(take_over_due(Takeover{now - cloud, now - holder, t0}, now), due) << cloud << " " << holder;
  }
}

TEST(Takeover, AServingPcWithoutTheLeaseFor120sStandsByOrLooksForAnother) {
  SyncClock::Monotonic t0{};
  auto now = t0 + 1000s;
  struct Case {
    std::chrono::seconds yours_ago, cloud_ago;
    LeaseCheck check;
  };
  for (auto [yours, cloud, check] : {Case{119s, 500s, LeaseCheck::keep}, Case{120s, 10s, LeaseCheck::stand_by},
                                     Case{120s, 120s, LeaseCheck::look}, Case{500s, 119s, LeaseCheck::stand_by}}) {
    // The lease's age matters first: at 119 s it is kept even with the cloud silent for 500 s.
    // From 120 s on the cloud decides: heard 10 s or 119 s ago means stand by, silent for 120 s
    // means look.
    EXPECT_EQ(serving_check(Takeover{now - cloud, t0, now - yours}, now), check) << yours << " " << cloud;
  }
}

}  // namespace
}  // namespace zizo::workstation::sync
