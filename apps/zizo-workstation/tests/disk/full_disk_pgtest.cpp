// The real program on a data folder whose disk is full: a small file system
// of the test's own, filled but for a little room. Mounting it needs root:
// without root the program says so before its first test.

#include "zizo/platform/files.hpp"
#include "zizo/platform/process.hpp"
#include "zizo/testing/pg_cluster.hpp"
#include "zizo/testing/program_needs.hpp"
#include "zizo/testing/small_disk.hpp"
#include "zizo/workstation/startup.hpp"
#include "zizo/workstation/supervise.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

namespace zizo::workstation {
namespace {

using ::testing::HasSubstr;

const bool kNeedsToMount = testing::program_needs(&testing::SmallDisk::can_mount);

// Each serve process fails on the full disk; the supervisor starts it again
// after its back-offs (a thousand times faster here) and gives up, naming
// the disk in the start status and the notice.
TEST(FullDisk, TheSupervisorGivesUpNamingTheFullDisk) {
  testing::SmallDisk disk(16);
  testing::TempDir elsewhere("zizo-full-disk", 0755);
  auto data = disk.path() / "data";
  disk.fill(512 << 10);

  platform::Command command;
  command.argv = {ZIZO_WORKSTATION_BIN};
  command.env = {{"OSTREL_WORKSTATION_DATA", data.string()},
                 {"OSTREL_WORKSTATION_SECRETS", (elsewhere.path() / "secrets.json").string()},
                 {"OSTREL_NO_INSTALL", "1"},
                 {"OSTREL_TIME_SCALE", "1000"},
                 {"OSTREL_DB_PORT", std::to_string(testing::free_port())},
                 {"OSTREL_PORT", std::to_string(testing::free_port())},
                 {"OSTREL_TLS_PORT", std::to_string(testing::free_port())},
                 {"OSTREL_MDNS_INTERFACES", ""},
                 {"NO_COLOR", "1"}};
  command.unset = {"DISPLAY", "WAYLAND_DISPLAY", "ZIZO_LOG", "OSTREL_START_MS", "OSTREL_CLOUD_URL"};
  command.cwd = elsewhere.path();
  command.separate_errors = true;
  auto out = platform::run(command);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->status, 0) << out->errors;

  auto log = platform::read_file(data / "supervisor.log").value_or("");
  EXPECT_THAT(log, HasSubstr(" serve: ")) << "each serve process failed";
  auto status = startup::read_start_status(data);
  ASSERT_TRUE(status) << log;
  EXPECT_TRUE(status->failed);
  EXPECT_EQ(status->detail, supervise::kDiskFullGiveUpText) << log;
  auto notice = boost::json::parse(platform::read_file(data / "notice.json").value_or("{}")).as_object();
  EXPECT_EQ(notice["text"].as_string(), supervise::kDiskFullGiveUpText);
}

}  // namespace
}  // namespace zizo::workstation
