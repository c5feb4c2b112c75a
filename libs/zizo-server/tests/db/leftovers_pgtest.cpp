// A test program that CTest ends at its timeout leaves no database server
// running and no folder behind: CTest kills the program and every process it
// started, found by their parents, and a server started by pg_ctl is not
// among them.

#include "zizo/testing/eventually.hpp"
#include "zizo/testing/pg_cluster.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/testing/serve_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zizo::testing {
namespace {

// What CTest does to a program past its time: stop it, kill every process
// whose parent it is, depth first, then the program.
void kill_tree(pid_t pid) {
  ::kill(pid, SIGSTOP);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    auto stat = platform::read_file(entry.path() / "stat");
    if (!stat) continue;
    auto close = stat->rfind(')');
    if (close == std::string::npos) continue;
    int child = 0;
    int parent = 0;
    char state = 0;
    if (std::sscanf(entry.path().filename().c_str(), "%d", &child) != 1) continue;
    if (std::sscanf(stat->c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    if (parent == pid) kill_tree(child);
  }
  ::kill(pid, SIGKILL);
}

// Run in a program of its own by the test below: says where its cluster and
// its scratch folder are, then waits to be killed.
TEST(Leftovers, DISABLED_ProgramKilledWhileItWaits) {
  TempDir scratch("zizo-leftover", 0755);
  std::printf("%s\n%s\n", cluster().folder().c_str(), scratch.path().c_str());
  std::fflush(stdout);
  ::pause();
}

TEST(Leftovers, AProgramKilledAsCTestKillsItLeavesNoServerAndNoFolder) {
  TempDir here;
  auto said = here.path() / "said";
  pid_t program = ::fork();
  if (program == 0) {
    std::freopen(said.c_str(), "w", stdout);
    ::execl("/proc/self/exe", "leftovers", "--gtest_filter=Leftovers.DISABLED_ProgramKilledWhileItWaits",
            "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(program, 0);
  std::vector<std::filesystem::path> folders;
  ASSERT_TRUE(eventually(
      [&] {
        std::ifstream in(said);
        folders.clear();
        for (std::string line; std::getline(in, line);)
          if (line.starts_with("/tmp/")) folders.emplace_back(line);
        return folders.size() == 2;
      },
      std::chrono::seconds(120)))
      << "the program never said where its folders are";
  auto server = postmaster_pid(folders[0] / "data");
  ASSERT_GT(server, 0);
  ASSERT_TRUE(process_runs(server));

  kill_tree(program);
  ::waitpid(program, nullptr, 0);

  EXPECT_TRUE(eventually([&] { return !process_runs(server); }, std::chrono::seconds(60)))
      << "the killed program's database server runs on";
  for (const auto& folder : folders)
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(folder); }, std::chrono::seconds(60)))
        << folder << " was left behind";
}

}  // namespace
}  // namespace zizo::testing
