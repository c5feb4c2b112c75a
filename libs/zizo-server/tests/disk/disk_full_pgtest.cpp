// A full disk as the desks meet it: the table a desk command writes lies in a
// tablespace on a small file system of the test's own, filled, so the
// database refuses the write for want of space (disk_full) while its journal,
// on the cluster's own disk, goes on. Mounting it needs root: without root
// the program says so before its first test.

#include "../desk/records_clinic.hpp"
#include "../desk/said.hpp"

#include "zizo/platform/process.hpp"
#include "zizo/server/db/error.hpp"
#include "zizo/testing/program_needs.hpp"
#include "zizo/testing/small_disk.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace zizo::server::desk {
namespace {

using namespace test_support;
namespace json = api::json;

const bool kNeedsToMount = testing::program_needs(&testing::SmallDisk::can_mount);

std::string add_doctor(std::string_view name) {
  return json::to_json(json::Value(
      json::Object{{"command", "desk"}, {"desk", json::Object{{"desk_command", "add_doctor"}, {"name", name}}}}));
}

// public.referring_doctors moved onto `disk` for the life of the object.
class TableOnSmallDisk {
 public:
  explicit TableOnSmallDisk(const testing::SmallDisk& disk) : db_(DeskDb::shared()) {
    auto folder = disk.path() / "tablespace";
    std::filesystem::create_directory(folder);
    // The database runs as the postgres account when the tests run as root.
    if (auto account = platform::database_account(); account && *account) {
      EXPECT_EQ(::chown(folder.c_str(), (*account)->uid, (*account)->gid), 0);
    }
    run("create tablespace zizo_small location '" + folder.string() + "'");
    run("alter table public.referring_doctors set tablespace zizo_small");
  }
  ~TableOnSmallDisk() {
    run("alter table public.referring_doctors set tablespace pg_default");
    run("drop tablespace zizo_small");
  }

 private:
  void run(const std::string& statement) {
    auto done = db_.sql(statement);
    EXPECT_TRUE(done) << statement << ": " << (done ? "" : done.error().message);
  }
  DeskDb& db_;
};

TEST(DiskFull, ADeskCommandNamesTheFullDiskAndWorksOnceThereIsRoomAgain) {
  testing::SmallDisk disk(4);
  TableOnSmallDisk table(disk);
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
