#pragma once
// A clinic's rows as its desks left them, written by the superuser for the
// tests of the reads and the registration that find them: people, visits and
// their tests, wallets, referrers, prices and the clinic's own tests; and the
// clinic with the two callers most desk tests sign in as.

#include "desk_server.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zizo::server::desk::test_support {

// A time as the desk's reads write it: UTC, milliseconds and "Z".
inline constexpr const char* kMillisTime =
    "[0-9]{4}-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9][.][0-9]{3}Z";

// A row's id, read as a number from the text a query returns it in.
inline std::int64_t id_of(const std::string& text) { return std::stoll(text); }

// Nullable text: empty is null.
inline sdb::Param text_or_null(std::string_view text) {
  return text.empty() ? sdb::null(sdb::Type::Text) : sdb::Param{std::string(text), sdb::Type::Text};
}

// A clinic of the shared database with its administrator (`admin_name` as
// stored) and its receptionist "Tunde Bello". The records and insight
// clinics plant their rows on it.
struct StaffedClinic {
  StaffedClinic(DeskDb& db, std::string_view name, std::string_view admin_name)
      : org(db.clinic(name)),
        admin(db.person(org, "admin", admin_name)),
        reception(db.person(org, "reception", "Tunde Bello")) {}

  const std::string org;
  const std::string admin;
  const std::string reception;
};

// A workstation's number blocks in the shared database, far from the ids the
// tests write themselves (below 10000000, or 10000001-19999999 for the
// benchmarks' bulk rows); once per program.
inline void seed_workstation_blocks(DeskDb& db) {
  static const bool seeded = [&] {
    auto made = db.sql(
        "insert into public.zizo_id_blocks (entity, next_id, last_id) values ('patients', 20000001, 29999999),"
        " ('patient_profiles', 30000001, 39999999), ('receipt', 501, 999999), ('mrn', 701, 999999),"
        " ('slip', 301, 999999)");
    EXPECT_TRUE(made) << made.error().message;
    return true;
  }();
  (void)seeded;
}

// The table's next id below those the server hands out (the cloud's counters
// start at 10000001 above the highest stored id, the workstation's blocks
// higher still). Taken from the rows themselves, not a count kept by a
// fixture, because the fixtures write the same tables in whatever order the
// tests run.
inline std::string next_fixture_id(DeskDb& db, std::string_view table) {
  return db.value(fmt::format("select coalesce(max(id), 1000000) + 1 from public.{} where id < 10000000", table));
}

class ClinicRows {
 public:
  explicit ClinicRows(DeskDb& db, std::string_view name = "Clinic") : db_(db), org_(db.clinic(name)) {}

  const std::string& org() const { return org_; }
  DeskDb& db() { return db_; }

  // Runs a statement as the superuser; the test fails when it does.
  template <class... Args>
  void run(std::string_view sql, Args&&... args) {
    auto done = db_.sql(sql, std::forward<Args>(args)...);
    EXPECT_TRUE(done) << sql << ": " << (done ? "" : done.error().message);
  }

  // A person; returns the profile id. `created` is an interval before now.
  std::string profile(std::string_view first, std::string_view surname, std::string_view phone,
                      std::string_view created = "1 day", std::string_view middle = "") {
    auto id = next_fixture_id(db_, "patient_profiles");
    run("insert into public.patient_profiles (id, organization_id, first_name, middle_name, surname, phone, mrn,"
        " created_at) values ($1::bigint, $2, $3, $4, $5, $6, 'T-' || $1, now() - $7::interval)",
        id, sdb::uuid(org_), std::string(first), text_or_null(middle), std::string(surname), text_or_null(phone),
        std::string(created));
    return id;
  }

  // A visit of a person (none: no person), registered `registered` before
  // now; returns its id.
  std::string visit(std::string_view profile, std::string_view registered = "1 hour", std::string_view age = "30",
                    std::string_view wallet = "") {
    auto id = next_fixture_id(db_, "patients");
    run("insert into public.patients (id, organization_id, patient_profile_id, slip_number, first_name, surname,"
        " age, sex, phone, registered_at, billing_account_id)"
        " values ($1::bigint, $2, $3::bigint, 'T-' || $1, 'Ada', 'Obi', $4, 'F', '08030000000',"
        " now() - $5::interval, $6::uuid)",
        id, sdb::uuid(org_), text_or_null(profile), std::string(age), std::string(registered), text_or_null(wallet));
    return id;
  }

  // A test of a visit; `completed` is an interval before now, empty for none.
  void test(std::string_view visit, std::string_view test_id, std::string_view status,
            std::string_view department = "lab", std::string_view completed = "", std::string_view created = "1 hour") {
    run("insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, status,"
        " completed_at, created_at)"
        " values ($1::bigint, $2, $3, $3 || ' test', $4, $5, now() - $6::interval, now() - $7::interval)",
        std::string(visit), sdb::uuid(org_), std::string(test_id), std::string(department), text_or_null(status),
        completed.empty() ? sdb::null(sdb::Type::Text) : sdb::Param{std::string(completed), sdb::Type::Text},
        std::string(created));
  }

  // A wallet owned by a visit; returns its id.
  std::string wallet(std::string_view name, std::string_view balance, std::string_view credit = "0",
                     bool closed = false) {
    auto owner = visit("");
    auto id = db_.new_uuid();
    run("insert into public.billing_accounts (id, organization_id, name, owner_patient_id, balance, credit_limit, type,"
        " closed_at) values ($1, $2, $3, $4::bigint, $5::numeric, $6::numeric, 'individual',"
        " case when $7 then now() end)",
        sdb::uuid(id), sdb::uuid(org_), std::string(name), owner, std::string(balance), std::string(credit), closed);
    return id;
  }

  std::string facility(std::string_view name, bool active = true, std::string_view address = "") {
    return db_.value(
        "insert into public.referring_facilities (organization_id, name, address, is_active)"
        " values ($1, $2, $3, $4) returning id",
        sdb::uuid(org_), std::string(name), text_or_null(address), active);
  }

  std::string doctor(std::string_view name, std::string_view facility = "", bool active = true) {
    return db_.value(
        "insert into public.referring_doctors (organization_id, name, facility_id, is_active)"
        " values ($1, $2, $3::uuid, $4) returning id",
        sdb::uuid(org_), std::string(name), text_or_null(facility), active);
  }

  // A price in naira, written as the tariff stores it.
  void price(std::string_view test_id, std::string_view naira, std::string_view commission_type = "percentage",
             std::string_view commission_value = "0") {
    run("insert into public.test_prices (organization_id, test_id, test_name, price, commission_type,"
        " commission_value) values ($1, $2, $2, $3::numeric, $4, $5::numeric)",
        sdb::uuid(org_), std::string(test_id), std::string(naira), text_or_null(commission_type),
        std::string(commission_value));
  }

 private:
  DeskDb& db_;
  std::string org_;
};

}  // namespace zizo::server::desk::test_support
