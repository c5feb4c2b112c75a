// The supervisor in this process, with a shell script as its serve process,
// its waits sped up, its clock and the hour under the test's hand, and
// recording update steps.

#include "zizo/workstation/supervise.hpp"

#include "zizo/platform/file_lock.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/workstation/startup.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json.hpp>

#include <sys/stat.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace zizo::workstation::supervise {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using zizo::testing::eventually;
using Outcome = std::expected<void, std::string>;

// Update steps that do as the test says and remember what they were asked.
class RecordingSteps : public UpdateSteps {
 public:
  // True means an installer started and this copy must close, false that there was nothing to
  // install; an error ends the supervisor with that text.
  std::expected<bool, std::string> start_result = false;
  std::optional<std::string> pending;
  std::atomic<bool> ready{false};
  bool healthy = true;
  std::expected<void, std::string> abandon_result;

  // Atomic because the supervisor counts on the runtime's threads while the test thread polls.
  std::atomic<int> starts{0};
  std::atomic<int> ready_looks{0};
  std::atomic<int> health_waits{0};
  std::atomic<int> checkers{0};
  // Guards the appends to abandoned; the tests read that list once the supervisor has ended.
  std::mutex mutex;
  std::vector<std::string> abandoned;
  std::chrono::seconds health_limit{0};

  std::expected<bool, std::string> start_staged_update(const fs::path&) override {
    ++starts;
    return start_result;
  }
  std::optional<std::string> pending_update_version(const fs::path&) override { return pending; }
  bool staged_update_ready(const fs::path&) override {
    ++ready_looks;
    return ready;
  }
  // Answers at once whatever the limit, so the verdict of a health watch comes without a real
  // wait.
  asio::awaitable<bool> wait_for_health(std::chrono::seconds limit, std::uint16_t) override {
    health_limit = limit;
    ++health_waits;
    co_return healthy;
  }
  // Ends at once: checkers counts the launches, and no checking goes on behind a test.
  asio::awaitable<void> update_checker(fs::path, std::uint16_t) override {
    ++checkers;
    co_return;
  }
  std::expected<void, std::string> abandon_new_version(const fs::path&, std::string_view version) override {
    std::lock_guard lock(mutex);
    abandoned.emplace_back(version);
    return abandon_result;
  }
};

using Interrupt = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Runs the real supervisor on a runtime inside the test process. A test steers the serve process
// through the behaviour file, and the supervisor through clock_offset_, hour_, steps_ and
// interrupt(); it learns what happened from the runs file, the log, the start status and the
// recorded waits.
class Supervisor : public ::testing::Test {
 protected:
  void SetUp() override {
    script_ = root_ / "serve.sh";
    // Each run first appends its line to runs and then counts the lines, so n is 1 on the first
    // run. The line holds the word passed, the value of OSTREL_NO_INSTALL, and "start" only if
    // OSTREL_START_MS is set and not empty. The behaviour file is sourced last and may use n.
    ASSERT_TRUE(platform::replace_file(script_,
                                       "#!/bin/sh\n"
                                       "echo \"$1 $OSTREL_NO_INSTALL ${OSTREL_START_MS:+start}\" >> " +
                                           (root_ / "runs").string() + "\nn=$(wc -l < " + (root_ / "runs").string() +
                                           ")\n. " + (root_ / "behaviour").string() + "\n",
                                       0755));
    behave("exit 1");
  }

  // Takes effect at the next run of the script, which sources the file afresh.
  void behave(std::string_view script) { ASSERT_TRUE(platform::replace_file(root_ / "behaviour", script)); }

  // Each supervisor gets its own interrupt: one that ended without it leaves its watcher waiting.
  Options options(unsigned divisor = 10000) {
    // Room for one message keeps an interrupt that is sent before the supervisor listens. The
    // channel is the concurrent kind because the test thread sends and a runtime thread receives.
    interrupt_ = std::make_shared<Interrupt>(server::io_context(runtime_).get_executor(), 1);
    Options o;
    o.steps = steps_;
    o.program = script_;
    // The real clock plus an offset, so a test can make a run seem long without waiting.
    o.now = [this] { return std::chrono::steady_clock::now() + std::chrono::seconds(clock_offset_.load()); };
    // Records the wait as the supervisor asked for it, before the divisor shortens it, so tests
    // can compare with constants such as kTick. The start status is sampled at the same moment,
    // which catches texts too short-lived for a polling test.
    o.sleep = [this, inner = timer_sleep(divisor)](std::chrono::milliseconds wait) {
      auto status = startup::read_start_status(data_);
      std::lock_guard lock(sleeps_mutex_);
      sleeps_.push_back(wait);
      if (status) details_.insert(status->detail);
      return inner(wait);
    };
    o.local_hour = [this] {
      ++hour_looks_;
      return std::optional<int>(hour_.load());
    };
    o.interrupted = [channel = interrupt_]() -> asio::awaitable<void> {
      // as_tuple returns a receive error as a value, so the wait ends without an exception.
      co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
    };
    return o;
  }

  std::future<Outcome> start(Options o) {
    return asio::co_spawn(server::io_context(runtime_), supervise(runtime_, std::move(o)), asio::use_future);
  }
  // For supervisors that end by themselves. The options must come from the latest options() call,
  // since on a timeout interrupt() reaches only that channel.
  Outcome run(Options o) {
    auto done = start(std::move(o));
    if (done.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the supervisor did not end";
      interrupt();
      // Waits without a limit after the interrupt, so the test does not go on while the supervisor
      // still uses the fixture.
      done.wait();
    }
    return done.get();
  }
  void interrupt() { interrupt_->try_send(boost::system::error_code{}); }

  // The log's texts without their times.
  std::vector<std::string> log_texts() {
    std::vector<std::string> texts;
    std::istringstream lines(platform::read_file(data_ / "supervisor.log").value_or(""));
    // Drops everything up to the first space, which is the time. A line without a space stays
    // whole, because npos + 1 wraps to 0.
    for (std::string line; std::getline(lines, line);) texts.push_back(line.substr(line.find(' ') + 1));
    return texts;
  }
  // One line is one run; a missing file counts as none.
  int runs() {
    auto text = platform::read_file(root_ / "runs").value_or("");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  std::size_t count_sleeps(std::chrono::milliseconds wait) {
    std::lock_guard lock(sleeps_mutex_);
    return static_cast<std::size_t>(std::count(sleeps_.begin(), sleeps_.end(), wait));
  }

  testing::TempDir temp_{"zizo-supervise"};
  fs::path root_ = temp_.path();
  fs::path data_ = root_ / "data";
  fs::path script_;
  // The supervisor finds its data folder through this variable, so data_ must be built before it.
  testing::ScopedEnv data_env_{"OSTREL_WORKSTATION_DATA", data_.string()};
  testing::ScopedEnv port_env_{"OSTREL_PORT", "3999"};
  std::shared_ptr<RecordingSteps> steps_ = std::make_shared<RecordingSteps>();
  std::shared_ptr<Interrupt> interrupt_;
  std::atomic<std::int64_t> clock_offset_{0};
  std::atomic<int> hour_{12};
  std::atomic<int> hour_looks_{0};  // one every 150 ticks the supervisor handled
  std::mutex sleeps_mutex_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::set<std::string> details_;  // the start status whenever a wait began
  // Declared last, so it stops first: a supervisor still running on its threads
  // uses the members above (its waits record into sleeps_) until it is gone.
  server::Runtime runtime_{server::RuntimeOptions{.io_threads = 2, .blocking_threads = 2}};
};

std::string stopped(int after, int again) {
  return "the server stopped after " + std::to_string(after) + " seconds; starting it again in " +
         std::to_string(again) + " seconds";
}
const std::string kDisconnected = "this PC was disconnected from its clinic; starting again empty";

struct RestartCase {
  std::string_view name;
  std::string_view behaviour;  // sourced by each run; $n is the run's number
  std::vector<std::string> log;
  int runs;
};

// The pause doubles from 2 to 16 seconds over four quick failures, and the fifth ends the
// supervisor. Giving up still counts as an orderly end: run() succeeds, and the failure shows in
// the status, the notice and the log.
TEST_F(Supervisor, RestartsQuickFailuresAfterGrowingPausesAndGivesUpAtTheFifth) {
  // In the second case run 2 leaves reset.request and is followed at once by run 3, which removes
  // the file and fails with the 4 second pause that was due anyway. Five counted failures and one
  // disconnect make 6 runs. In the third case run 1 is taken as the disconnect; the file is still
  // there after runs 2 to 6, yet they count as failures.
  const RestartCase cases[] = {
      {"every start fails",
       "exit 1",
       {stopped(0, 2), stopped(0, 4), stopped(0, 8), stopped(0, 16), std::string(kGiveUpText)},
       5},
      {"a disconnect restarts at once and leaves the count",
       "[ $n -eq 2 ] && : > reset.request; [ $n -eq 3 ] && rm reset.request; exit 1",
       {stopped(0, 2), kDisconnected, stopped(0, 4), stopped(0, 8), stopped(0, 16), std::string(kGiveUpText)},
       6},
      {"a reset.request that stays skips the pause once",
       ": > reset.request; exit 1",
       {kDisconnected, stopped(0, 2), stopped(0, 4), stopped(0, 8), stopped(0, 16), std::string(kGiveUpText)},
       6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the log, notice, status and any reset.request of the last case; runs goes too, as the
    // script takes its run number from it.
    fs::remove_all(data_);
    fs::remove(root_ / "runs");
    behave("cd " + data_.string() + "\n" + std::string(c.behaviour));
    EXPECT_TRUE(run(options()));
    EXPECT_THAT(log_texts(), ElementsAreArray(c.log));
    EXPECT_EQ(runs(), c.runs);
    // The first line, "serve 1 start" with its line end, is 14 characters long.
    EXPECT_EQ(platform::read_file(root_ / "runs").value().substr(0, 14), "serve 1 start\n")
        << "the serve process gets its word, no self-install and the start moment";
    auto status = startup::read_start_status(data_);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->stage, "starting");
    EXPECT_EQ(status->detail, kGiveUpText);
    EXPECT_TRUE(status->failed);
    auto notice = boost::json::parse(platform::read_file(data_ / "notice.json").value()).as_object();
    EXPECT_EQ(notice["text"].as_string(), kGiveUpText);
  }
  EXPECT_TRUE(steps_->abandoned.empty()) << "no new version to take back";
}

TEST_F(Supervisor, ARunOfAMinuteOrMoreStartsTheCountAgain) {
  // Only the third run lingers, until the stop file appears; the others fail at once.
  behave("[ $n -eq 3 ] && while [ ! -e " + (root_ / "stop").string() + " ]; do sleep 0.005; done; exit 1");
  auto done = start(options());
  ASSERT_TRUE(eventually([&] { return runs() == 3; }));
  // Moved while the third run is alive, so that run seems to have lasted 90 seconds.
  clock_offset_ += 90;
  ASSERT_TRUE(platform::replace_file(root_ / "stop", ""));
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(done.get());
  // The long run is itself the first failure of a new series: its pause is 2 seconds again, and
  // four more failures lead to giving up, 7 runs in all.
  EXPECT_THAT(log_texts(), ElementsAreArray({stopped(0, 2), stopped(0, 4), stopped(90, 2), stopped(0, 4), stopped(0, 8),
                                             stopped(0, 16), std::string(kGiveUpText)}));
}

TEST_F(Supervisor, WhileTheServeProcessStopsShowsThatItStartsAgainUnlessItFailed) {
  // The second run writes a failed status of its own before it exits. The at field is needed,
  // since a status without it reads as nothing.
  behave(
      "[ $n -eq 2 ] && printf '{\"stage\":\"starting\",\"detail\":\"serve failed\",\"failed\":true,\"at\":\"t\"}' > " +
      (data_ / "start-status.json").string() + "\nexit 1");
  EXPECT_TRUE(run(options()));
  EXPECT_TRUE(details_.contains("Starting Ostrel"));
  EXPECT_TRUE(details_.contains("Ostrel stopped unexpectedly and is starting again"));
  EXPECT_TRUE(details_.contains("serve failed")) << "a failure the serve process wrote stays during the back-off";
}

TEST_F(Supervisor, AnInterruptStopsTheServeProcessWithSigtermAndKillsItAfterTheGrace) {
  struct Case {
    std::string_view name;
    std::string_view behaviour;
    bool killed;
  };
  const Case cases[] = {
      {"stops when asked", "trap 'echo term > term; exit 0' TERM; : > trapped; while :; do sleep 0.005; done", false},
      {"ignores the request", "trap '' TERM; : > trapped; while :; do sleep 0.005; done", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root_ / "runs");
    fs::remove(data_ / "term");
    fs::remove(data_ / "trapped");
    behave("cd " + data_.string() + "\n" + std::string(c.behaviour));
    {
      // The waits add up over the cases, and the count of grace waits below is meant for one case.
      std::lock_guard lock(sleeps_mutex_);
      sleeps_.clear();
    }
    // A grace of 3 s: time enough for the shell to run its trap on a loaded machine.
    auto done = start(options(10));
    // The script makes this file after setting its trap; an interrupt sent sooner could end the
    // shell before it handles the signal its own way.
    ASSERT_TRUE(eventually([&] { return fs::exists(data_ / "trapped"); }));
    interrupt();
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(done.get());
    EXPECT_EQ(fs::exists(data_ / "term"), !c.killed);
    // The grace wait begins in both cases, whether or not the process ends within it.
    EXPECT_EQ(count_sleeps(kStopGrace), 1u);
    EXPECT_EQ(runs(), 1);
  }
}

TEST_F(Supervisor, AnInterruptDuringTheBackOffEndsAtOnce) {
  auto o = options(1);
  // Every wait an hour long: only the interrupt can end the back-off in time.
  o.sleep = [recorded = std::move(o.sleep)](std::chrono::milliseconds wait) { return recorded(wait * 1800); };
  auto done = start(std::move(o));
  // The first log line tells that the run has failed and its pause is due.
  ASSERT_TRUE(eventually([&] { return log_texts().size() == 1; }));
  interrupt();
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready) << "not after the pause";
  EXPECT_TRUE(done.get());
  EXPECT_EQ(runs(), 1);
}

TEST_F(Supervisor, ConsumesAnApplyRequestAndStartsAReadyUpdate) {
  struct Case {
    std::string_view name;
    bool ready;
    std::expected<bool, std::string> started;
    bool ends;
    Outcome outcome;
    int runs;
  };
  // A request with nothing ready leaves the serve process alone. With an update ready that process
  // is stopped first, so when the start then finds nothing to install, a second run has to replace
  // it.
  const Case cases[] = {
      {"nothing staged: the serve process keeps running", false, false, false, {}, 1},
      {"an installer started: this copy ends", true, true, true, {}, 1},
      {"nothing to install after all: a new run at once", true, false, false, {}, 2},
      {"the start failed: the supervisor ends with its error", true, std::unexpected("no room"), true,
       std::unexpected("no room"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::remove(root_ / "runs");
    behave("while :; do sleep 0.005; done");
    steps_->ready = c.ready;
    // The supervisor also asks for a staged update at its own start; false there lets it go on to
    // the serve process, so the case's answer applies to the request alone.
    steps_->start_result = false;
    steps_->starts = 0;
    auto done = start(options());
    ASSERT_TRUE(eventually([&] { return runs() == 1; }));
    // Set before the request exists, so the supervisor cannot act on it with the earlier answer.
    steps_->start_result = c.started;
    ASSERT_TRUE(platform::replace_file(data_ / "apply-update.request", ""));
    ASSERT_TRUE(eventually([&] { return !fs::exists(data_ / "apply-update.request"); })) << "consumed within a tick";
    if (!c.ends) {
      ASSERT_TRUE(eventually([&] { return runs() == c.runs; }));
      // No further run while the supervisor handles another 300 ticks.
      auto looks = hour_looks_.load();
      ASSERT_TRUE(eventually([&] { return hour_looks_ >= looks + 2; }));
      EXPECT_EQ(runs(), c.runs);
      interrupt();
    }
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(done.get(), c.outcome);
    EXPECT_EQ(steps_->starts, c.ready ? 2 : 1) << "once at the supervisor's start, once for the request";
    // The log must hold exactly this line when an update was ready, and must not when none was.
    EXPECT_EQ(log_texts() == std::vector<std::string>{"applying the staged update"}, c.ready);
  }
}

TEST_F(Supervisor, AppliesAReadyUpdateAtNightButNotInTheDay) {
  behave("while :; do sleep 0.005; done");
  steps_->ready = true;
  steps_->start_result = false;
  auto done = start(options());
  auto ticks = [&] { return count_sleeps(kTick); };
  // The hour is looked at once every 150 ticks, so more than 300 ticks give the supervisor its
  // chances to act at noon, with an update ready all along.
  ASSERT_TRUE(eventually([&] { return ticks() > 2 * 150; }));
  EXPECT_EQ(steps_->ready_looks, 0) << "at noon nothing is looked at";
  // Set before the hour changes, so the first look at night already finds an installer that
  // starts.
  steps_->start_result = true;
  hour_ = 22;
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(done.get());
  EXPECT_THAT(log_texts(), ElementsAreArray({"applying the staged update"}));
}

// A supervisor on its first start after an update to 0.1.9, whose serve process runs on unless a
// test changes that. The outcome of the health watch decides whether the update's leftovers are
// cleared or the version is taken back.
class NewVersion : public Supervisor {
 protected:
  void SetUp() override {
    Supervisor::SetUp();
    steps_->pending = "0.1.9";
    // A folder among the staged files, to show that the clearing passes over it.
    fs::create_directories(data_ / "staged" / "kept");
    for (const char* name : {"Ostrel-Setup-0.1.9.exe", "download.part", "rejected.txt"})
      ASSERT_TRUE(platform::replace_file(data_ / "staged" / name, "x"));
    ASSERT_TRUE(platform::replace_file(data_ / "update-pending.json", R"({"from":"0.1.8","version":"0.1.9"})"));
    behave("while :; do sleep 0.005; done");
  }
  std::vector<std::string> staged() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_ / "staged")) names.push_back(entry.path().filename());
    // Directory iteration has no fixed order.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(NewVersion, ThatAnswersClearsTheStagedFilesAndKeepsRunning) {
  auto done = start(options());
  // Waits for both signs, as the record and the staged files are removed separately. Of the four
  // staged names the installer and the partial download go, which leaves two.
  ASSERT_TRUE(eventually([&] { return !fs::exists(data_ / "update-pending.json") && staged().size() == 2; }));
  EXPECT_THAT(staged(), ElementsAreArray({"kept", "rejected.txt"}));
  EXPECT_EQ(steps_->health_limit, kHealthWatch);
  // On a loaded machine the child's shell may not have said it runs yet.
  ASSERT_TRUE(eventually([&] { return runs() == 1; }));
  interrupt();
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(done.get());
  EXPECT_EQ(runs(), 1);
  EXPECT_TRUE(steps_->abandoned.empty());
}

TEST_F(NewVersion, ThatNeverAnswersIsTakenBack) {
  steps_->healthy = false;
  // An error from taking the version back becomes the supervisor's own outcome, which is how the
  // test sees it here.
  steps_->abandon_result = std::unexpected("no earlier version");
  EXPECT_EQ(run(options()), Outcome(std::unexpected("no earlier version")));
  EXPECT_THAT(steps_->abandoned, ElementsAreArray({"0.1.9"}));
  EXPECT_TRUE(log_texts().empty()) << "stopped, not restarted";
  EXPECT_TRUE(fs::exists(data_ / "update-pending.json"));
}

TEST_F(NewVersion, OnAStandbyPcPassesWhenItsServeProcessStillRunsAtTheDeadline) {
  ASSERT_TRUE(platform::replace_file(data_ / "role.txt", "standby\n"));
  // Were /health asked after all, this answer would have the version taken back.
  steps_->healthy = false;
  auto done = start(options());
  ASSERT_TRUE(eventually([&] { return !fs::exists(data_ / "update-pending.json"); }));
  EXPECT_EQ(steps_->health_waits, 0) << "a standby PC answers no /health";
  // The standby watch is one plain wait of the full length, with a look at the serve process at
  // its end.
  EXPECT_EQ(count_sleeps(kHealthWatch), 1u);
  interrupt();
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(done.get());
  EXPECT_TRUE(steps_->abandoned.empty());
}

// The first start of a version over a large database brings the schema up
// to it first, minutes long, its start status saying so: the health watch
// counts from the end of that step, and a step that never ends is taken for
// a start that does not work.
TEST_F(NewVersion, IsWatchedFromTheEndOfItsStartsDatabaseStep) {
  auto status = [&](std::string_view stage) {
    // Written beside the file and moved over it, so the supervisor never reads half a status. The
    // doubled braces are how fmt prints single ones.
    return fmt::format(
        R"(printf '{{"stage":"{0}","detail":"{1}","failed":false,"at":"x"}}' > {2}.tmp && mv {2}.tmp {2})", stage,
        stage == "database" ? "Bringing the database up to this version" : "", (data_ / "start-status.json").string());
  };
  behave(status("database") + "; while [ ! -e " + (root_ / "go").string() + " ]; do sleep 0.005; done; " +
         status("server") + "; while :; do sleep 0.005; done");
  // Waits are shortened less than usual, so the test can see the database step and end it before
  // the supervisor loses patience with it.
  auto done = start(options(100));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(sleeps_mutex_);
    return details_.contains("Bringing the database up to this version");
  }));
  // The step is still running, so the health watch must not have begun.
  EXPECT_EQ(steps_->health_waits, 0);
  EXPECT_TRUE(fs::exists(data_ / "update-pending.json"));
  ASSERT_TRUE(platform::replace_file(root_ / "go", ""));
  ASSERT_TRUE(eventually([&] { return !fs::exists(data_ / "update-pending.json"); }));
  EXPECT_EQ(steps_->health_waits, 1);
  interrupt();
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(done.get());
  EXPECT_TRUE(steps_->abandoned.empty());

  // Now the step never ends. The first half removed update-pending.json, but steps_ still names
  // 0.1.9 as pending, so the version is on trial again.
  behave(status("database") + "; while :; do sleep 0.005; done");
  steps_->healthy = false;
  EXPECT_TRUE(run(options()));
  EXPECT_THAT(steps_->abandoned, ElementsAreArray({"0.1.9"}));
}

TEST_F(NewVersion, ThatKeepsFailingIsTakenBackWhenTheSupervisorGivesUp) {
  steps_->healthy = false;
  // The health watch never reports before the serve process fails.
  auto o = options();
  o.steps = steps_;
  behave("exit 1");
  // Holds the health answer back for a real hour, which the divisor does not shorten, so the fifth
  // quick failure comes first and giving up has to take the version back. as_tuple lets a
  // cancelled wait return instead of throwing.
  struct SlowHealth : RecordingSteps {
    asio::awaitable<bool> wait_for_health(std::chrono::seconds, std::uint16_t) override {
      asio::steady_timer never(co_await asio::this_coro::executor, 1h);
      co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
      co_return false;
    }
  };
  auto slow = std::make_shared<SlowHealth>();
  slow->pending = "0.1.9";
  o.steps = slow;
  EXPECT_TRUE(run(std::move(o)));
  EXPECT_THAT(slow->abandoned, ElementsAreArray({"0.1.9"}));
  EXPECT_EQ(log_texts().back(), kGiveUpText);
}

TEST_F(Supervisor, EndsQuietlyWhenAnotherSupervisorKeepsTheFolder) {
  fs::create_directories(data_);
  // Held until the test ends, in the place of the other supervisor.
  auto held = platform::FileLock::try_lock(data_ / "supervisor.lock");
  ASSERT_TRUE(held && *held);
  // Finding the folder taken is a success, not an error, and leaves no log or status in a folder
  // that another supervisor is using.
  EXPECT_TRUE(run(options()));
  EXPECT_EQ(runs(), 0);
  EXPECT_EQ(steps_->starts, 0);
  EXPECT_FALSE(fs::exists(data_ / "supervisor.log"));
  EXPECT_FALSE(fs::exists(data_ / "start-status.json"));
}

TEST_F(Supervisor, AtItsStartInstallsAStagedUpdateOrStartsTheChecker) {
  // Three supervisors run one after another on the same fixture, so the counts in steps_ and the
  // runs file add up across them.
  steps_->start_result = true;
  EXPECT_TRUE(run(options()));
  EXPECT_THAT(log_texts(), ElementsAreArray({"a staged update is installing; this copy is closing"}));
  EXPECT_EQ(runs(), 0);
  EXPECT_EQ(steps_->checkers, 0);

  steps_->start_result = std::unexpected("the record is broken");
  EXPECT_EQ(run(options()), Outcome(std::unexpected("the record is broken")));
  EXPECT_EQ(runs(), 0);

  steps_->start_result = false;
  EXPECT_TRUE(run(options()));
  EXPECT_EQ(steps_->checkers, 1);
  // The default behaviour fails at once, so the supervisor gives up after its fifth run.
  EXPECT_EQ(runs(), 5);
}

TEST_F(Supervisor, SaysWhyTheServeProcessCannotStart) {
  auto o = options();
  // A program that cannot be started ends the supervisor with an error at once, without the pauses
  // given to one that starts and fails.
  o.program = root_ / "missing";
  EXPECT_EQ(run(std::move(o)), Outcome(std::unexpected("could not start the server: " + (root_ / "missing").string() +
                                                       ": No such file or directory")));
  fs::remove_all(data_);
  // A plain file where a parent folder is needed makes creating the data folder fail even for
  // root, which permissions would not.
  ASSERT_TRUE(platform::replace_file(root_ / "not-a-folder", ""));
  testing::ScopedEnv file_as_data("OSTREL_WORKSTATION_DATA", (root_ / "not-a-folder" / "data").string());
  auto refused = run(options());
  ASSERT_FALSE(refused);
  // Only the path in front is checked; the rest is left open.
  EXPECT_THAT(refused.error(), HasSubstr((root_ / "not-a-folder" / "data").string() + ": "));
}

}  // namespace
}  // namespace zizo::workstation::supervise
