// The lock files a database server leaves in its data folder when it did not
// stop, as a start finds them: only a live process working in the folder is
// its server; any other file is stale and goes, whatever process it names. A
// live process whose folder cannot be read may be its server: its command
// line decides, and where that tells nothing its file stays.

#include "zizo/cluster/lock_files.hpp"

#include "zizo/platform/child.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/scratch.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zizo::cluster {
namespace {

namespace fs = std::filesystem;

platform::Child running(const std::string& script) {
  auto child = platform::Child::spawn({.argv = {"/bin/sh", "-c", script}});
  EXPECT_TRUE(child) << child.error();
  return std::move(*child);
}

TEST(StaleLockFiles, GoUnlessTheirProcessServesTheFolder) {
  testing::TempDir temp{"zizo-lock-files"};
  const fs::path data = temp.path() / "data";
  fs::create_directories(data);
  auto server = running("cd '" + data.string() + "' && exec sleep 60");
  auto elsewhere = running("exec sleep 60");
  pid_t gone = 0;
  {
    auto ended = running("exit 0");
    gone = ended.pid();
  }
  ASSERT_TRUE(testing::eventually([&] { return serves_folder(server.pid(), data) == true; }));
  EXPECT_EQ(serves_folder(elsewhere.pid(), data), false) << "a live process working elsewhere";
  EXPECT_EQ(serves_folder(gone, data), false);

  struct Case {
    std::string file;
    std::string first_line;
    bool kept;
  };
  const Case cases[] = {
      {"postmaster.pid", std::to_string(server.pid()), true},
      {".s.PGSQL.5432.lock", std::to_string(server.pid()), true},
      {".s.PGSQL.5433.lock", std::to_string(elsewhere.pid()), false},
      {".s.PGSQL.6000.lock", std::to_string(gone), false},
      {".s.PGSQL.7000.lock", "not a number", false},
      {".s.PGSQL.5432", "", true},  // the socket itself is no lock file
      {"PG_VERSION", "15", true},
  };
  for (const auto& c : cases) ASSERT_TRUE(platform::replace_file(data / c.file, c.first_line + "\n/a/folder\n"));
  ASSERT_TRUE(clear_stale_lock_files(data));
  for (const auto& c : cases) EXPECT_EQ(fs::exists(data / c.file), c.kept) << c.file << " naming " << c.first_line;

  // The same server's postmaster.pid once another process's number: stale.
  ASSERT_TRUE(platform::replace_file(data / "postmaster.pid", std::to_string(elsewhere.pid()) + "\n"));
  ASSERT_TRUE(clear_stale_lock_files(data));
  EXPECT_FALSE(fs::exists(data / "postmaster.pid"));
  EXPECT_TRUE(elsewhere.signal(0)) << "the process a stale file named is left alone";
}

// Accounts of no one, as the system keeps them apart from each other.
constexpr uid_t kServerAccount = 65533;
constexpr uid_t kStartingAccount = 65534;

// A process of kServerAccount working in `folder` with the command line
// `argv` (the shell, under another name, waiting on a sleep), in a process
// group of its own.
pid_t run_as_another(const fs::path& folder, std::vector<std::string> argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    // A group of its own, so that its sleep goes with it.
    ::setpgid(0, 0);
    if (::chdir(folder.c_str()) == 0 && ::setgid(kServerAccount) == 0 && ::setuid(kServerAccount) == 0)
      ::execv("/bin/sh", args.data());
    ::_exit(127);
  }
  return pid;
}

TEST(StaleLockFiles, AProcessWhoseFolderCannotBeReadIsJudgedByItsCommandLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "running processes as two other accounts needs root";
  testing::TempDir temp{"zizo-lock-files", 0755};
  const fs::path data = temp.path() / "data";
  fs::create_directories(data);
  ::chmod(data.c_str(), 0777);
  const std::string wait = "sleep 60; :";
  struct Case {
    std::string file;
    std::vector<std::string> argv;
    bool kept;
  };
  const Case cases[] = {
      {"postmaster.pid", {"postgres", "-c", wait, "-D", data.string()}, true},
      {".s.PGSQL.5432.lock", {"/usr/lib/postgresql/15/bin/postgres", "-c", wait, "-D" + data.string()}, true},
      {".s.PGSQL.5433.lock", {"postgres", "-c", wait, "-D", temp.path().string()}, false},
      {".s.PGSQL.5434.lock", {"postgres", "-c", wait}, true},
      {".s.PGSQL.5435.lock", {"sh", "-c", wait}, false},
  };
  std::vector<pid_t> running;
  for (const auto& c : cases) {
    running.push_back(run_as_another(data, c.argv));
    ASSERT_GT(running.back(), 0);
    ASSERT_TRUE(platform::replace_file(data / c.file, std::to_string(running.back()) + "\n"));
  }
  // Each has put on its command line before it is judged.
  for (std::size_t i = 0; i < running.size(); ++i) {
    auto line = fs::path("/proc") / std::to_string(running[i]) / "cmdline";
    ASSERT_TRUE(
        testing::eventually([&] { return platform::read_file(line).value_or("").starts_with(cases[i].argv[0]); }));
  }

  pid_t starting = ::fork();
  if (starting == 0) {
    bool cleared = ::setgid(kStartingAccount) == 0 && ::setuid(kStartingAccount) == 0 && clear_stale_lock_files(data);
    ::_exit(cleared ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(starting, &status, 0), starting);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(data / c.file), c.kept) << c.file << " of " << c.argv[0];

  for (pid_t pid : running) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

}  // namespace
}  // namespace zizo::cluster
