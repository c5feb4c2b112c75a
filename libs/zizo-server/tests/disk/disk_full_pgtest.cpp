// A full disk as the desks meet it: the table a desk command writes lies on
// a small file system of the test's own, filled. Mounting it needs root:
// without root the program says so before its first test.

#include "../desk/records_clinic.hpp"
#include "../desk/said.hpp"
#include "table_on_small_disk.hpp"

#include "zizo/server/db/error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zizo::server::desk {
namespace {

using namespace test_support;
namespace json = api::json;

std::string add_doctor(std::string_view name) {
  return json::to_json(json::Value(
      json::Object{{"command", "desk"}, {"desk", json::Object{{"desk_command", "add_doctor"}, {"name", name}}}}));
}

TEST(DiskFull, ADeskCommandNamesTheFullDiskAndWorksOnceThereIsRoomAgain) {
  testing::SmallDisk disk(4);
  disk_test::TableOnSmallDisk table(DeskDb::shared().admin(), disk, "public.referring_doctors");
  DeskServer desk;
  RecordsClinic c;
  auto token = desk_token(c.reception);
  disk.fill();

  EXPECT_EQ(said(desk.command(add_doctor("Bola Ade"), token)), said(500, error("Internal", db::kDiskFullText)));

  disk.free_all();
  EXPECT_EQ(desk.command(add_doctor("Bola Ade"), token).status, 200u);
}

}  // namespace
}  // namespace zizo::server::desk
