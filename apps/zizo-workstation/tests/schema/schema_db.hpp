#pragma once
// A clinic database for schema tests: a fresh database of the test cluster
// migrated by the workstation's own start-up sequence, an admin pool (the
// superuser, no claims) and an API pool (zizo_api) whose transactions run as a
// member of a clinic, as the service role or as anon, the way requests do.

#include "zizo/server/caller.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/testing/migrated_db.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace zizo::workstation::schema_test {

namespace sdb = zizo::server::db;

using testing::Outcome;
using testing::value_of;

// The refusal's code word, the way callers recognise it.
inline ::testing::AssertionResult refused_with(const Outcome& outcome, std::string_view code) {
  if (outcome) return ::testing::AssertionFailure() << "succeeded; expected " << code;
  if (!outcome.error().message.starts_with(code))
    return ::testing::AssertionFailure() << "failed with [" << outcome.error().sqlstate << "] "
                                         << outcome.error().message << "; expected " << code;
  return ::testing::AssertionSuccess();
}

// The JSON object after the code word of a refusal such as "OVERPAYMENT:{...}".
inline boost::json::value refusal_detail(const Outcome& outcome, std::string_view code) {
  if (outcome || !outcome.error().message.starts_with(code)) return nullptr;
  return boost::json::parse(std::string_view(outcome.error().message).substr(code.size()));
}

// The start-up sequence up to the clinic schema: the schema's own numbering,
// as the cloud runs it (a workstation's later scripts swap in block-based
// numbering).
inline sdb::Scripts cloud_scripts() {
  auto all = sdb::embedded_scripts();
  return sdb::Scripts{.compat = all.compat, .schema = all.schema};
}

class SchemaDb {
 public:
  static std::unique_ptr<SchemaDb> fresh() {
    auto made = testing::migrated_db("schema", cloud_scripts());
    if (!made) return fail(made.error());
    auto api =
        sdb::Pool::open(zizo::testing::cluster().conninfo(made->name) + " user=zizo_api", {.max_connections = 8});
    if (!api) return fail("api pool: " + api.error().message);
    return std::unique_ptr<SchemaDb>(new SchemaDb(std::move(made->admin), std::move(*api)));
  }

  // One migrated database for every test of the program; tests keep apart by
  // making clinics of their own.
  static SchemaDb& shared() {
    static std::unique_ptr<SchemaDb> db = fresh();
    return *db;
  }

  sdb::Pool& admin() { return *admin_; }

  // A statement on the admin pool, outside any request role.
  template <class... Args>
  Outcome sql(std::string_view text, Args&&... args) {
    auto lease = admin_->acquire();
    if (!lease) return std::unexpected(lease.error());
    return (*lease)->query(text, std::forward<Args>(args)...);
  }

  std::string new_uuid() { return value_of(sql("select gen_random_uuid()")); }

  // A new clinic; returns its id.
  std::string clinic(std::string_view name = "Clinic") {
    auto id = value_of(sql("insert into public.organizations (name, slug) values ($1, $2) returning id",
                           std::string(name), fmt::format("clinic-{}", ++serial_)));
    return id;
  }

  // A staff member of `org` with `role`; returns the user id.
  std::string member(const std::string& org, std::string_view role = "reception") {
    auto id = value_of(sql("insert into auth.users (id, email) values (gen_random_uuid(), $1) returning id",
                           fmt::format("staff{}@clinic.test", ++serial_)));
    auto linked = sql("insert into public.profiles (id, organization_id, role, full_name) values ($1, $2, $3, 'Staff')",
                      sdb::uuid(id), sdb::uuid(org), std::string(role));
    EXPECT_TRUE(linked) << linked.error().message;
    return id;
  }

  // A visit of `org` with the given net (naira text), optionally of a person;
  // written by the admin, so no trigger sees a caller. Returns the visit id.
  std::string visit(const std::string& org, std::string_view net, const std::string& person = "") {
    auto id = allocate_id(org, "patients");
    auto made =
        sql("insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
            " net_amount, total_amount, paid_amount, payment_status, patient_profile_id)"
            " values ($1::bigint, $2, 'T-' || $1, 'Ada', 'Obi', '30', 'F', '08030000000', $3, $3, 0, 'unpaid',"
            " $4::bigint)",
            id, sdb::uuid(org), sdb::numeric(std::string(net)),
            person.empty() ? sdb::null(sdb::Type::Text) : sdb::Param{person, sdb::Type::Text});
    EXPECT_TRUE(made) << made.error().message;
    return id;
  }

  // A person of `org` with the given MRN (by default one outside every
  // clinic's own format, so no floor counts it); returns the person id.
  std::string person(const std::string& org, std::string_view mrn = "") {
    auto id = allocate_id(org, "patient_profiles");
    auto made =
        sql("insert into public.patient_profiles (id, organization_id, first_name, surname, mrn)"
            " values ($1::bigint, $2, 'Ada', 'Obi', $3)",
            id, sdb::uuid(org), mrn.empty() ? "T-" + id : std::string(mrn));
    EXPECT_TRUE(made) << made.error().message;
    return id;
  }

  // A wallet of `org` owned by `owner_visit`; returns its id.
  std::string wallet(const std::string& org, const std::string& owner_visit, std::string_view balance,
                     std::string_view credit = "0") {
    return value_of(sql(
        "insert into public.billing_accounts (id, organization_id, name, owner_patient_id, balance, credit_limit, type)"
        " values (gen_random_uuid(), $1, 'Family purse', $2::bigint, $3, $4, 'family') returning id",
        sdb::uuid(org), owner_visit, sdb::numeric(std::string(balance)), sdb::numeric(std::string(credit))));
  }

  // A visit or person id from the shared counter, as a registration takes it.
  std::string allocate_id(const std::string& org, std::string_view entity) {
    auto tx = as_service();
    auto id = value_of(tx.query("select public.allocate_numeric_id($1, $2)", sdb::uuid(org), std::string(entity)));
    EXPECT_TRUE(tx.commit());
    return id;
  }

  // Request transactions, set up by the server's own begin_as.
  sdb::Tx as(const std::string& user) {
    return begin(server::Caller{"authenticated", api::json::Object{{"sub", user}, {"role", "authenticated"}}});
  }
  sdb::Tx as_service() { return begin(server::Caller{"service_role", api::json::Object{{"role", "service_role"}}}); }
  sdb::Tx as_anon() { return begin(server::Caller::anonymous()); }

 private:
  SchemaDb(std::shared_ptr<sdb::Pool> admin, std::shared_ptr<sdb::Pool> api)
      : admin_(std::move(admin)), api_(std::move(api)) {}

  static std::unique_ptr<SchemaDb> fail(const std::string& why) {
    ADD_FAILURE() << "schema database: " << why;
    std::abort();
  }

  sdb::Tx begin(const server::Caller& caller) {
    auto tx = server::begin_as(*api_, caller);
    if (!tx) {
      ADD_FAILURE() << "begin_as failed: " << tx.error().message;
      std::abort();
    }
    return std::move(*tx);
  }

  std::shared_ptr<sdb::Pool> admin_;
  std::shared_ptr<sdb::Pool> api_;
  std::atomic<int> serial_{0};
};

// Waits until some transaction of the database waits for a row lock, so a test
// knows its second writer is really blocked behind the first.
inline bool wait_for_lock_waiter(SchemaDb& db) {
  for (int i = 0; i < 500; ++i) {
    if (value_of(db.sql("select count(*) from pg_catalog.pg_locks where not granted")) != "0") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace zizo::workstation::schema_test
