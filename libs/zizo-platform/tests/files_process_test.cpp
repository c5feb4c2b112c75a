#include "zizo/platform/files.hpp"
#include "zizo/platform/process.hpp"
#include "zizo/testing/eventually.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zizo::platform {
namespace {

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zizo-files-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

using Files = TempDir;

TEST_F(Files, ReplaceLeavesEitherTheOldOrTheNewFileWhole) {
  auto path = dir_ / "secret";
  ASSERT_TRUE(replace_file(path, "old", 0600));
  ASSERT_TRUE(replace_file(path, "new", 0600));
  EXPECT_EQ(read_file(path).value(), "new");
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary stays behind beside the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);

  // A write that cannot finish (here: the target is a folder) keeps the old file.
  std::filesystem::create_directory(dir_ / "folder");
  EXPECT_FALSE(replace_file(dir_ / "folder", "x"));
  EXPECT_EQ(read_file(path).value(), "new");
}

TEST_F(Files, MissingFilesReadAsTheirError) {
  auto missing = read_file(dir_ / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  ASSERT_TRUE(append_file(dir_ / "log", "a\n"));
  ASSERT_TRUE(append_file(dir_ / "log", "b\n"));
  EXPECT_EQ(read_file(dir_ / "log").value(), "a\nb\n");
}

TEST(Process, RunsWithItsOwnEnvironmentAndKeepsStreamsApart) {
  setenv("ZIZO_TEST_GONE", "1", 1);
  auto outcome =
      run({.argv = {"/bin/sh", "-c", "echo out; echo err >&2; echo ${ZIZO_TEST_SET}${ZIZO_TEST_GONE}; exit 3"},
           .env = {{"ZIZO_TEST_SET", "set"}},
           .unset = {"ZIZO_TEST_GONE"},
           .separate_errors = true});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->status, 3);
  EXPECT_EQ(outcome->output, "out\nset\n");
  EXPECT_EQ(outcome->errors, "err\n");
  auto missing = run({.argv = {"/nonexistent/program"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "/nonexistent/program: No such file or directory");
}

// A descriptor this process holds open (a listening socket, say) never reaches the program.
TEST(Process, TheProgramInheritsOnlyItsStreams) {
  int held = ::open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(held, 3);
  auto outcome =
      run({.argv = {"/bin/sh", "-c",
                    "if [ -e /proc/$$/fd/" + std::to_string(held) + " ]; then echo held; else echo closed; fi"}});
  ::close(held);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->output, "closed\n");
}

using Detached = TempDir;

// The program outlives the call, is nobody's child here and is found on PATH.
TEST_F(Detached, StartsWithoutWaitingAndLeavesNoChild) {
  // An earlier test may have made this process adopt its orphans.
  int subreaper = 0;
  ASSERT_EQ(::prctl(PR_GET_CHILD_SUBREAPER, &subreaper), 0);
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
  // The program goes on only once this test lets it, and gives up after a minute:
  // a call that waited for it would come back late, its file already written.
  auto go = dir_ / "go";
  auto done = dir_ / "done";
  ASSERT_TRUE(start_detached({"sh", "-c",
                              "i=0; while [ ! -e \"$0\" ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done;"
                              " echo $PPID > \"$1\"",
                              go.string(), done.string()}));
  EXPECT_FALSE(std::filesystem::exists(done)) << "no waiting for it";
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "no child left to reap";
  ASSERT_TRUE(replace_file(go, ""));
  ASSERT_TRUE(testing::eventually([&] { return read_file(done).value_or("").ends_with('\n'); }))
      << "the program never ran";
  EXPECT_NE(read_file(done).value(), std::to_string(::getpid()) + "\n") << "not this process's child";
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, subreaper), 0);

  // A descriptor this process opened without close-on-exec stays here.
  int kept = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(kept, 3);
  auto fds = dir_ / "fds";
  ASSERT_TRUE(start_detached({"sh", "-c", "if [ -e /proc/self/fd/$1 ]; then echo open; else echo closed; fi > \"$0\"",
                              fds.string(), std::to_string(kept)}));
  ::close(kept);
  ASSERT_TRUE(testing::eventually([&] { return read_file(fds).value_or("").ends_with('\n'); }))
      << "the program never ran";
  EXPECT_EQ(read_file(fds).value(), "closed\n");

  // The working folder given is the program's; a missing one is a failed start.
  auto where = dir_ / "where";
  ASSERT_TRUE(start_detached({"sh", "-c", "pwd > where"}, dir_));
  ASSERT_TRUE(testing::eventually([&] { return read_file(where).value_or("").ends_with('\n'); }))
      << "the program never ran";
  EXPECT_EQ(read_file(where).value(), dir_.string() + "\n");
  auto nowhere = start_detached({"sh", "-c", "true"}, dir_ / "no-such-folder");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "sh: No such file or directory");

  auto missing = start_detached({"no-such-program-anywhere"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no-such-program-anywhere: not found");
  auto plain = dir_ / "plain.txt";
  ASSERT_TRUE(replace_file(plain, "not a program"));
  auto not_runnable = start_detached({plain.string()});
  ASSERT_FALSE(not_runnable);
  EXPECT_EQ(not_runnable.error(), plain.string() + ": Permission denied");
}

}  // namespace
}  // namespace zizo::platform
