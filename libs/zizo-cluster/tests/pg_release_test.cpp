#include "zizo/cluster/pg_release.hpp"
#include "zizo/testing/scratch.hpp"

#include "zizo/platform/files.hpp"
#include "zizo/testing/release_archive.hpp"

#include <gtest/gtest.h>

namespace zizo::cluster::pg_manager {
namespace {

namespace fs = std::filesystem;

class Unpacking : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    fs::create_directories(root_ / "work" / "into");
  }
  void TearDown() override { fs::remove_all(root_); }
  zizo::testing::TempDir temp_{"zizo-unpack"};
  fs::path root_;
};

TEST_F(Unpacking, KeepsEntriesInsideTheTargetFolder) {
  fs::create_directories(root_ / "src" / "bin");
  ASSERT_TRUE(platform::replace_file(root_ / "src" / "bin" / "initdb", "#!/bin/sh\n", 04755));
  auto archive = root_ / "good.tar.gz";
  testing::tar_gz(archive, root_ / "src", {"bin"});
  ASSERT_TRUE(unpack_tar_gz(archive, root_ / "work" / "into"));
  auto unpacked = root_ / "work" / "into" / "bin" / "initdb";
  ASSERT_TRUE(fs::exists(unpacked));
  auto perms = fs::status(unpacked).permissions();
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(perms & fs::perms::set_uid, fs::perms::none) << "a set-user-id bit came out of a download";
}

TEST_F(Unpacking, RefusesEntriesThatClimbOut) {
  ASSERT_TRUE(platform::replace_file(root_ / "work" / "escape", "x"));
  auto archive = root_ / "bad.tar.gz";
  // -P keeps the "../" that tar would otherwise strip.
  testing::tar_gz(archive, root_ / "work" / "into", {"../escape"}, {"-P"});
  fs::remove(root_ / "work" / "escape");
  auto refused = unpack_tar_gz(archive, root_ / "work" / "into");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the release archive holds an unsafe entry: ../escape");
  EXPECT_FALSE(fs::exists(root_ / "work" / "escape"));
}

TEST(FileSha256, MatchesTheKnownDigest) {
  char name[] = "/tmp/zizo-sha-XXXXXX";
  int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_TRUE(platform::replace_file(name, "abc"));
  EXPECT_EQ(file_sha256(name), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  fs::remove(name);
  EXPECT_FALSE(file_sha256(name).has_value());
}

}  // namespace
}  // namespace zizo::cluster::pg_manager
