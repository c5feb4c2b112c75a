#pragma once
// Release archives built at test time with tar: a `bin` folder of links to
// this PC's PostgreSQL 15 programs, as a release would carry them.

#include "zizo/platform/process.hpp"
#include "zizo/testing/pg_cluster.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zizo::testing {

inline void tar_gz(const std::filesystem::path& archive, const std::filesystem::path& from,
                   std::vector<std::string> members, std::vector<std::string> options = {}) {
  std::vector<std::string> argv{"/bin/tar", "-czf", archive.string(), "-C", from.string()};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), members.begin(), members.end());
  auto outcome = platform::run({.argv = argv});
  ASSERT_TRUE(outcome && outcome->ok()) << (outcome ? outcome->output : outcome.error());
}

inline void build_release(const std::filesystem::path& archive, const std::filesystem::path& work) {
  auto bin = work / "release" / "bin";
  std::filesystem::create_directories(bin);
  for (const auto& entry : std::filesystem::directory_iterator(zizo::testing::postgres_bin_dir()))
    std::filesystem::create_symlink(entry.path(), bin / entry.path().filename());
  tar_gz(archive, work / "release", {"bin"});
}

}  // namespace zizo::testing
