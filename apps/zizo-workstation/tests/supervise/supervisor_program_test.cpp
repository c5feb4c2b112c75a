// The real program as its autostart entry runs it, with no mode word: a
// supervisor whose serve process cannot read the clinic secrets, its waits
// sped up a thousandfold.

#include "zizo/platform/file_lock.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/platform/process.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/workstation/startup.hpp"
#include "zizo/workstation/supervise.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <sstream>

namespace zizo::workstation {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the workstation binary to its end against a scratch folder and judges it by its exit
// status, its output and the files it leaves in the data folder. The fixture builds the
// environment and reads files back. One test lets each serve process fail until the supervisor
// gives up; the other holds the lock file first, so the program has to leave without writing its
// logs or status.
class SupervisorProgram : public ::testing::Test {
 protected:
  platform::Outcome run_supervisor() {
    platform::Command command;
    command.argv = {ZIZO_WORKSTATION_BIN};
    // The secrets "file" is a folder: every serve process fails at once.
    command.env = {{"OSTREL_WORKSTATION_DATA", data_.string()},
                   {"OSTREL_WORKSTATION_SECRETS", root_.string()},
                   {"OSTREL_NO_INSTALL", "1"},
                   {"OSTREL_TIME_SCALE", "1000"},
                   {"NO_COLOR", "1"}};
    command.unset = {"DISPLAY", "WAYLAND_DISPLAY", "ZIZO_LOG", "OSTREL_START_MS"};
    command.cwd = root_;
    command.separate_errors = true;
    auto outcome = platform::run(command);
    EXPECT_TRUE(outcome.has_value());
    // A failed launch is reported by the EXPECT above, and the test goes on with an empty outcome,
    // since ASSERT cannot be used in a function that returns a value.
    return outcome.value_or(platform::Outcome{});
  }

  // A file that cannot be read gives "", the same as an empty one.
  std::string file(const std::string& name) { return platform::read_file(data_ / name).value_or(""); }

  // Order matters here: root_ refers to temp_'s path and data_ is built from root_, so temp_ must
  // be declared first.
  testing::TempDir temp_{"zizo-supervisor"};
  const std::filesystem::path& root_ = temp_.path();
  std::filesystem::path data_ = root_ / "deep" / "er" / "data";
};

TEST_F(SupervisorProgram, GivesUpOnAServeProcessThatKeepsFailingRightAfterItsStart) {
  auto out = run_supervisor();
  EXPECT_EQ(out.status, 0) << out.errors;
  EXPECT_EQ(out.errors, "");

  std::vector<std::string> own;
  int serve_failures = 0;
  std::istringstream lines(file("supervisor.log"));
  for (std::string line; std::getline(lines, line);) {
    // Drops the first word of the line. With no space, find gives npos, and npos + 1 wraps to 0,
    // so the whole line is kept.
    auto text = line.substr(line.find(' ') + 1);
    if (text == "serve: secrets file: Is a directory") {
      ++serve_failures;
    } else {
      own.push_back(text);
    }
  }
  // Five starts are the first one plus four restarts, after waits of 2, 4, 8 and 16 seconds; the
  // fifth failure brings the give-up text instead of another wait.
  EXPECT_EQ(serve_failures, 5) << "each serve process reported its own failure";
  EXPECT_THAT(
      own, ElementsAre("the server stopped after 0 seconds; starting it again in 2 seconds",
                       "the server stopped after 0 seconds; starting it again in 4 seconds",
                       "the server stopped after 0 seconds; starting it again in 8 seconds",
                       "the server stopped after 0 seconds; starting it again in 16 seconds", supervise::kGiveUpText));

  auto status = startup::read_start_status(data_);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->stage, "starting");
  EXPECT_EQ(status->detail, supervise::kGiveUpText);
  EXPECT_TRUE(status->failed);
  auto notice = boost::json::parse(file("notice.json")).as_object();
  EXPECT_EQ(notice["text"].as_string(), supervise::kGiveUpText);
  EXPECT_EQ(notice["read"].as_bool(), false);
  EXPECT_THAT(file("workstation.log"), HasSubstr("zizo-workstation: secrets file: Is a directory\n"))
      << "the serve processes' output goes to workstation.log";
}

TEST_F(SupervisorProgram, ASecondSupervisorOnTheFolderEndsWithoutAWord) {
  // The fixture only names this folder, so it must be made before a lock file can be put in it.
  std::filesystem::create_directories(data_);
  // Kept in a local so that the lock is still held while the program runs.
  auto first = platform::FileLock::try_lock(data_ / "supervisor.lock");
  ASSERT_TRUE(first && *first);
  auto out = run_supervisor();
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.output, "");
  EXPECT_EQ(out.errors, "");
  EXPECT_FALSE(std::filesystem::exists(data_ / "supervisor.log"));
  EXPECT_FALSE(std::filesystem::exists(data_ / "start-status.json"));
  EXPECT_FALSE(std::filesystem::exists(data_ / "workstation.log"));
}

}  // namespace
}  // namespace zizo::workstation
