#pragma once
// A clinic database for the change-log and number-block tests: a fresh
// database of the test cluster migrated by the workstation's own start-up
// sequence, statements as the superuser, and connections of their own for
// listeners, open transactions and concurrent callers.

#include "zizo/server/db/connection.hpp"
#include "zizo/testing/migrated_db.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace zizo::workstation::sync_test {

namespace sdb = zizo::server::db;

using testing::Outcome;
using testing::value_of;

class SyncDb {
 public:
  static std::unique_ptr<SyncDb> fresh() {
    auto made = testing::migrated_db("sync");
    if (!made) return fail(made.error());
    return std::unique_ptr<SyncDb>(new SyncDb(made->name, std::move(made->admin)));
  }

  sdb::Pool& admin() { return *admin_; }

  // A connection of its own, as the superuser.
  sdb::Connection connect() {
    auto connection = sdb::Connection::open(zizo::testing::cluster().conninfo(name_));
    if (!connection) fail("connection: " + connection.error().message);
    return std::move(*connection);
  }

  // A connection whose statements carry a caller's claims, as a request's do:
  // the service role (the sync, the cloud) or a signed-in member.
  sdb::Connection connect_as_service() { return connect_with_claims(R"({"role":"service_role"})"); }
  sdb::Connection connect_as_member(const std::string& user) {
    return connect_with_claims(fmt::format(R"({{"sub":"{}","role":"authenticated"}})", user));
  }

  template <class... Args>
  Outcome sql(std::string_view text, Args&&... args) {
    auto lease = admin_->acquire();
    if (!lease) return std::unexpected(lease.error());
    return (*lease)->query(text, std::forward<Args>(args)...);
  }

  template <class... Args>
  std::string value(std::string_view text, Args&&... args) {
    return value_of(sql(text, std::forward<Args>(args)...));
  }

  // A new clinic; returns its id.
  std::string clinic() {
    return value("insert into public.organizations (name, slug) values ('Clinic', $1) returning id",
                 fmt::format("clinic-{}", ++serial_));
  }

  // A visit of `org`, written by the superuser; returns its id.
  std::string visit(const std::string& org) {
    auto id = std::to_string(30000000 + ++serial_);
    auto made =
        sql("insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
            " net_amount, total_amount, paid_amount, payment_status)"
            " values ($1::bigint, $2, 'T-' || $1, 'Ada', 'Obi', '30', 'F', '08030000000', 0, 0, 0, 'paid')",
            id, sdb::uuid(org));
    EXPECT_TRUE(made) << made.error().message;
    return id;
  }

 private:
  sdb::Connection connect_with_claims(const std::string& claims) {
    auto connection = connect();
    auto set = connection.query("select set_config('request.jwt.claims', $1, false)", claims);
    if (!set) fail("claims: " + set.error().message);
    return connection;
  }

  SyncDb(std::string name, std::shared_ptr<sdb::Pool> admin) : name_(std::move(name)), admin_(std::move(admin)) {}

  [[noreturn]] static std::unique_ptr<SyncDb> fail(const std::string& why) {
    ADD_FAILURE() << "sync database: " << why;
    std::abort();
  }

  std::string name_;
  std::shared_ptr<sdb::Pool> admin_;
  std::atomic<int> serial_{0};
};

}  // namespace zizo::workstation::sync_test
