#pragma once
// A table of a test database moved onto a small file system of the test's
// own, for the life of the object, so that filling that file system makes the
// database refuse the table's next new page for want of space (disk_full)
// while its journal, on the cluster's own disk, goes on.

#include "zizo/platform/process.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/testing/program_needs.hpp"
#include "zizo/testing/small_disk.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace zizo::server::disk_test {

// Mounting needs root: without it the program says so before its first test.
inline const bool kNeedsToMount = testing::program_needs(&testing::SmallDisk::can_mount);

class TableOnSmallDisk {
 public:
  // `admin`: a superuser's pool on the table's database.
  TableOnSmallDisk(db::Pool& admin, const testing::SmallDisk& disk, std::string table)
      : admin_(admin), table_(std::move(table)) {
    auto folder = disk.path() / "tablespace";
    std::filesystem::create_directory(folder);
    // The database runs as the postgres account when the tests run as root.
    if (auto account = platform::database_account(); account && *account) {
      EXPECT_EQ(::chown(folder.c_str(), (*account)->uid, (*account)->gid), 0);
    }
    run("create tablespace zizo_small location '" + folder.string() + "'");
    run("alter table " + table_ + " set tablespace zizo_small");
  }
  ~TableOnSmallDisk() {
    run("alter table " + table_ + " set tablespace pg_default");
    run("drop tablespace zizo_small");
  }
  TableOnSmallDisk(const TableOnSmallDisk&) = delete;
  TableOnSmallDisk& operator=(const TableOnSmallDisk&) = delete;

 private:
  void run(const std::string& statement) {
    auto lease = admin_.acquire();
    ASSERT_TRUE(lease) << lease.error().message;
    auto done = (*lease)->query(statement);
    EXPECT_TRUE(done) << statement << ": " << (done ? "" : done.error().message);
  }

  db::Pool& admin_;
  std::string table_;
};

}  // namespace zizo::server::disk_test
