#include "zizo/cluster/pg_runtime.hpp"
#include "zizo/testing/scratch.hpp"

#include "zizo/platform/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zizo::cluster::pg_runtime {
namespace {

namespace fs = std::filesystem;

class ProgramFolders : public ::testing::Test {
 protected:
  void SetUp() override { root_ = temp_.path(); }
  void TearDown() override { fs::remove_all(root_); }
  void program(const fs::path& relative) {
    fs::create_directories((root_ / relative).parent_path());
    ASSERT_TRUE(platform::replace_file(root_ / relative, ""));
  }
  zizo::testing::TempDir temp_{"zizo-runtime"};
  fs::path root_;
};

TEST_F(ProgramFolders, NothingUnpackedFindsNothing) {
  fs::create_directories(root_ / "a" / "b");
  EXPECT_FALSE(database_program_present(root_));
  EXPECT_EQ(place_cpp_runtime(root_), 0u);
  EXPECT_FALSE(database_program_present(root_ / "missing"));
}

TEST_F(ProgramFolders, FindsProgramsDownToThreeLevelsBelowTheRoot) {
  program("pg_ctl");
  program("a/pg_ctl");
  program("a/b/c/postgres");
  program("a/b/c/d/initdb");  // four levels down: not looked at
  program("x/initdb.exe");    // not a program of this platform
  auto found = database_program_dirs(root_);
  std::ranges::sort(found);
  EXPECT_EQ(found, (std::vector<fs::path>{root_, root_ / "a", root_ / "a/b/c"}));
  EXPECT_EQ(place_cpp_runtime(root_), 3u);
}

TEST_F(ProgramFolders, ABrokenLinkIsNoProgram) {
  fs::create_directories(root_ / "bin");
  fs::create_symlink("/nonexistent/initdb", root_ / "bin" / "initdb");
  EXPECT_FALSE(database_program_present(root_));
}

}  // namespace
}  // namespace zizo::cluster::pg_runtime
