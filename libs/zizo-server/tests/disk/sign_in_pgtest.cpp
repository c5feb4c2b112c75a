// A full disk as a signing-in desk meets it: the sessions table lies on a
// small file system of the test's own, filled.

#include "../auth/auth_server.hpp"
#include "table_on_small_disk.hpp"

#include "zizo/server/db/error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zizo::server::auth {
namespace {

using namespace test_support;

TEST(DiskFull, ASignInNamesTheFullDisk) {
  AuthServer cloud(false);
  cloud.account("disk@clinic.test", "right horse");
  testing::SmallDisk disk(4);
  disk_test::TableOnSmallDisk table(*database().admin, disk, "auth.zizo_sessions");
  disk.fill();

  auto answer = cloud.sign_in("disk@clinic.test", "right horse");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, api::json::to_json(api::json::Value(
                             api::json::Object{{"code", 500}, {"error_code", "ZIZO500"}, {"msg", db::kDiskFullText}})));

  disk.free_all();
  EXPECT_EQ(cloud.sign_in("disk@clinic.test", "right horse").status, 200);
}

}  // namespace
}  // namespace zizo::server::auth
