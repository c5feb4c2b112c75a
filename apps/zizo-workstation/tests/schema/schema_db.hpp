#pragma once
// A clinic database for schema tests: a fresh database of the test cluster
// with the roles and the clinic schema as the cloud runs them, an admin pool
// (the superuser, no claims) and request transactions as a member of a
// clinic, as the service role or as anon, the way requests run.

#include "zizo/testing/earlier_schema.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/migrated_db.hpp"

#include <boost/json.hpp>

#include <memory>
#include <string>
#include <string_view>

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

// The start-up sequence up to the clinic schema, its later changes included:
// the schema's own numbering, as the cloud runs it (a workstation's later
// scripts swap in block-based numbering).
inline sdb::Scripts cloud_scripts() {
  auto all = sdb::embedded_scripts();
  EXPECT_TRUE(all) << all.error();
  return all ? sdb::Scripts{.put = all->put, .compat = all->compat, .schema = all->schema, .changes = all->changes}
             : sdb::Scripts{};
}

class SchemaDb : public testing::ClinicDb {
 public:
  static std::unique_ptr<SchemaDb> fresh() {
    auto made = testing::migrated_db("schema", cloud_scripts());
    if (!made) fail(made.error());
    return std::unique_ptr<SchemaDb>(new SchemaDb(std::move(made->name), std::move(made->admin)));
  }

  // A database as the earliest version a clinic could set up left it, not
  // yet started by this one: a workstation's, or without `workstation` the
  // cloud's (whose numbering takes no blocks).
  static std::unique_ptr<SchemaDb> earlier(bool workstation = true) {
    auto scripts = testing::earlier_scripts();
    if (!scripts) fail(scripts.error());
    if (!workstation) scripts->workstation.reset();
    auto name = testing::cluster().create_database("earlier");
    if (!name) fail("database: " + name.error());
    auto admin = sdb::Pool::open(testing::cluster().conninfo(*name), {.max_connections = 4});
    if (!admin) fail("admin pool: " + admin.error().message);
    if (auto made = testing::make_earlier_database(**admin, *scripts); !made) fail(made.error());
    return std::unique_ptr<SchemaDb>(new SchemaDb(std::move(*name), std::move(*admin)));
  }

  // One migrated database for every test of the program; tests keep apart by
  // making clinics of their own.
  static SchemaDb& shared() {
    static std::unique_ptr<SchemaDb> db = fresh();
    return *db;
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
    return value(
        "insert into public.billing_accounts (id, organization_id, name, owner_patient_id, balance, credit_limit, type)"
        " values (gen_random_uuid(), $1, 'Family purse', $2::bigint, $3, $4, 'family') returning id",
        sdb::uuid(org), owner_visit, sdb::numeric(std::string(balance)), sdb::numeric(std::string(credit)));
  }

  // A visit or person id from the shared counter, as a registration takes it.
  std::string allocate_id(const std::string& org, std::string_view entity) {
    auto tx = as_service();
    auto id = value_of(tx.query("select public.allocate_numeric_id($1, $2)", sdb::uuid(org), std::string(entity)));
    EXPECT_TRUE(tx.commit());
    return id;
  }

 private:
  SchemaDb(std::string name, std::shared_ptr<sdb::Pool> admin) : ClinicDb(std::move(name), std::move(admin)) {}
};

// Waits until some transaction of the database waits for a row lock, so a test
// knows its second writer is really blocked behind the first.
inline bool wait_for_lock_waiter(SchemaDb& db) {
  return zizo::testing::eventually(
      [&] { return value_of(db.sql("select count(*) from pg_catalog.pg_locks where not granted")) != "0"; });
}

}  // namespace zizo::workstation::schema_test
