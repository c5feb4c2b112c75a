// The lock files a database server leaves in its data folder when it did not
// stop, as a start finds them: only a live process working in the folder is
// its server; any other file is stale and goes, whatever process it names.

#include "zizo/cluster/lock_files.hpp"

#include "zizo/platform/child.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/scratch.hpp"

#include <gtest/gtest.h>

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
  ASSERT_TRUE(testing::eventually([&] { return serves_folder(server.pid(), data); }));
  EXPECT_FALSE(serves_folder(elsewhere.pid(), data)) << "a live process working elsewhere";
  EXPECT_FALSE(serves_folder(gone, data));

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

}  // namespace
}  // namespace zizo::cluster
