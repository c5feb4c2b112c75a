/*
 * Exercises child processes with real programs: their output, exit status, inherited descriptors,
 * failed starts and the ways they are stopped. Each test gets its own temporary folder, and most
 * wait for a child through a helper that runs the asynchronous wait to its end on a private
 * io_context. Signal deaths are expected as 128 plus the signal number.
 */
#include "zizo/platform/child.hpp"
#include "zizo/platform/child_wait.hpp"
#include "zizo/platform/files.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace zizo::platform {
namespace {

using namespace std::chrono_literals;

// Gives each test a new folder and removes it afterwards with all its content.
class Children : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/zizo-child-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The exit status, waited for on an io_context as the supervisor waits.
  static int wait(Child& child) {
    boost::asio::io_context io;
    auto status = boost::asio::co_spawn(io, wait_for_exit(child), boost::asio::use_future);
    io.run();
    return status.get();
  }

  std::filesystem::path dir_;
};

TEST_F(Children, AppendTheirOutputAndReportHowTheyEnded) {
  // The line written beforehand shows that the child's output is added to the log and does not
  // replace it.
  ASSERT_TRUE(append_file(dir_ / "child.log", "before\n"));
  auto log = AppendFile::open(dir_ / "child.log");
  ASSERT_TRUE(log) << log.error();
  // The read meets end of file at once, so the shell goes on to exit 7 instead of hanging on
  // input.
  auto child = Child::spawn({.argv = {"/bin/sh", "-c", "echo out $ZIZO_CHILD_SETTING; echo err >&2; read x; exit 7"},
                             .env = {{"ZIZO_CHILD_SETTING", "given"}},
                             .output = &*log});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(wait(*child), 7) << "standard input is empty, not the test's own";
  EXPECT_EQ(read_file(dir_ / "child.log").value(), "before\nout given\nerr\n");
  // The status is remembered after the child has been reaped, so asking again gives the same 7.
  EXPECT_EQ(child->try_wait(), 7);
  EXPECT_FALSE(child->signal(SIGTERM)) << "a reaped child takes no signal";

  auto killed = Child::spawn({.argv = {"/bin/sleep", "30"}});
  ASSERT_TRUE(killed);
  // No status yet, since the program is still sleeping.
  EXPECT_FALSE(killed->try_wait());
  EXPECT_TRUE(killed->signal(SIGKILL));
  EXPECT_EQ(wait(*killed), 128 + SIGKILL);
}

TEST_F(Children, GetOnlyTheThreeStandardStreams) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0) << "inheritable, as a descriptor some library opened would be";
  auto log = AppendFile::open(dir_ / "child.log");
  ASSERT_TRUE(log) << log.error();
  // The shell looks for its own descriptors under /proc and prints those that exist, with both
  // pipe ends among the candidates.
  auto script =
      fmt::format("for fd in 0 1 2 {} {}; do [ -e /proc/$$/fd/$fd ] && echo $fd; done", pipe_fds[0], pipe_fds[1]);
  auto child = Child::spawn({.argv = {"/bin/sh", "-c", script}, .output = &*log});
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ASSERT_TRUE(child) << child.error();
  // The loop's status is that of its last command, and the check for the second pipe end fails
  // with 1.
  EXPECT_EQ(wait(*child), 1) << "the last test finds nothing";
  EXPECT_EQ(read_file(dir_ / "child.log").value(), "0\n1\n2\n");
}

TEST_F(Children, ThatCannotStartSayWhy) {
  auto missing = Child::spawn({.argv = {"/nonexistent/program"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "/nonexistent/program: No such file or directory");
  // The log's folder does not exist, and the error names the full path.
  auto log = AppendFile::open(dir_ / "no" / "such" / "folder.log");
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error(), (dir_ / "no" / "such" / "folder.log").string() + ": No such file or directory");
}

// Leaving the inner scope destroys the handle while the program still has most of its 30 seconds
// to sleep.
TEST_F(Children, AreKilledWhenTheirHandleIsDropped) {
  pid_t pid = 0;
  {
    auto child = Child::spawn({.argv = {"/bin/sleep", "30"}});
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  // Signal 0 only asks whether the pid exists. A killed child that was not reaped would still be
  // found, so this checks both.
  EXPECT_NE(::kill(pid, 0), 0) << "killed and reaped";
}

// A signal mask passes through fork and exec, so without a reset in the spawn the program would
// inherit the blocked SIGTERM and sleep on.
TEST_F(Children, StopWhenAskedEvenIfStartedFromAThreadThatBlocksSignals) {
  std::optional<Child> child;
  std::promise<void> started;
  std::promise<void> done;
  // The starter lives on while the child runs: the death signal is tied to it.
  std::thread starter([&] {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    auto spawned = Child::spawn({.argv = {"/bin/sleep", "30"}});
    if (spawned) child.emplace(std::move(*spawned));
    started.set_value();
    done.get_future().wait();
  });
  started.get_future().wait();
  // The failed case is not asserted here: leaving the test early would destroy a thread not yet
  // joined, which ends the whole process. The check comes after the join.
  if (child) {
    EXPECT_TRUE(child->signal(SIGTERM));
    EXPECT_EQ(wait(*child), 128 + SIGTERM);
  }
  done.set_value();
  starter.join();
  EXPECT_TRUE(child);
}

// A parent that dies without dropping its handle takes its child along: here
// a go-between starts the child and ends at once; this test process, as the
// subreaper, inherits the orphan and sees how it ended.
TEST_F(Children, GetTheParentDeathSignalWhenTheirParentEnds) {
  // This setting belongs to the process and stays on after the test.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t between = ::fork();
  if (between == 0) {
    ::close(pipe_fds[0]);
    // The go-between leaves by _exit, which runs no destructors, so the handle cannot kill the
    // child and only the death signal is left to do it.
    auto child = Child::spawn({.argv = {"/bin/sleep", "30"}, .parent_death_signal = SIGTERM});
    pid_t pid = child ? child->pid() : -1;
    (void)!::write(pipe_fds[1], &pid, sizeof pid);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  pid_t orphan = -1;
  ASSERT_EQ(::read(pipe_fds[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
  ::close(pipe_fds[0]);
  // The go-between sends -1 when its spawn failed.
  ASSERT_GT(orphan, 0);
  int status = 0;
  // The go-between is reaped first: only once it has ended does its child pass to this process and
  // become one that waitpid accepts.
  ASSERT_EQ(::waitpid(between, &status, 0), between);
  ASSERT_EQ(::waitpid(orphan, &status, 0), orphan);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

}  // namespace
}  // namespace zizo::platform
