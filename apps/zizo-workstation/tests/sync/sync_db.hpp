#pragma once
// A clinic database for the change-log and number-block tests: a fresh
// database of the test cluster migrated by the workstation's whole start-up
// sequence, statements as the superuser, request transactions as production
// opens them, and superuser connections of their own for listeners.

#include "zizo/server/db/connection.hpp"
#include "zizo/testing/migrated_db.hpp"

#include <memory>
#include <string>

namespace zizo::workstation::sync_test {

namespace sdb = zizo::server::db;

using testing::Outcome;
using testing::value_of;

class SyncDb : public testing::ClinicDb {
 public:
  static std::unique_ptr<SyncDb> fresh() {
    auto made = testing::migrated_db("sync");
    if (!made) fail(made.error());
    return std::unique_ptr<SyncDb>(new SyncDb(std::move(made->name), std::move(made->admin)));
  }

  // The cloud's database: every script but the workstation's own.
  static std::unique_ptr<SyncDb> cloud() {
    auto made = testing::cloud_migrated_db("cloud");
    if (!made) fail(made.error());
    return std::unique_ptr<SyncDb>(new SyncDb(std::move(made->name), std::move(made->admin)));
  }

  // A connection of its own, as the superuser.
  sdb::Connection connect() {
    auto connection = sdb::Connection::open(zizo::testing::cluster().conninfo(name()));
    if (!connection) fail("connection: " + connection.error().message);
    return std::move(*connection);
  }

  // A visit of `org`, written by the superuser; returns its id.
  std::string visit(const std::string& org) {
    auto id = std::to_string(30000000 + next_serial());
    auto made =
        sql("insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
            " net_amount, total_amount, paid_amount, payment_status)"
            " values ($1::bigint, $2, 'T-' || $1, 'Ada', 'Obi', '30', 'F', '08030000000', 0, 0, 0, 'paid')",
            id, sdb::uuid(org));
    EXPECT_TRUE(made) << made.error().message;
    return id;
  }

 private:
  SyncDb(std::string name, std::shared_ptr<sdb::Pool> admin) : ClinicDb(std::move(name), std::move(admin)) {}
};

}  // namespace zizo::workstation::sync_test
