#pragma once
// Two clinics as the records tests meet them: an administrator and a
// receptionist of each, a person of no clinic, and visits planted with the
// amounts a test needs.

#include "clinic_rows.hpp"
#include "desk_server.hpp"

#include "zizo/api/json/value.hpp"
#include "zizo/api/json/write.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zizo::server::desk::test_support {

// {"command":"records","records":{...}}
inline std::string records_command(api::json::Object records) {
  return api::json::to_json(
      api::json::Value(api::json::Object{{"command", "records"}, {"records", std::move(records)}}));
}

// The body of a records command's refusal for `detail`.
inline std::string records_refused(std::string_view detail) {
  return api::json::to_json(api::json::Value(api::json::Object{{"code", "RecordsRefused"}, {"detail", detail}}));
}

struct RecordsVisit {
  std::string_view net = "3000";  // naira, as stored
  std::string_view paid = "0";
  std::string_view written_off = "0";
  std::string_view status = "unpaid";
  std::string_view registered_at = "2025-01-31T08:00:00Z";
  std::string first_name = "Ada";
  std::string middle_name;  // empty: null
  std::string surname = "Obi";
  std::string profile;  // a patient_profiles id, empty: none
};

// admin: "Ngozi Eze" once tidied; reception: "Tunde Bello".
class RecordsClinic : public StaffedClinic {
 public:
  explicit RecordsClinic(std::string_view name = "Ostrel Diagnostics")
      : StaffedClinic(DeskDb::shared(), name, "  ngozi   eze "), db_(DeskDb::shared()) {}

  // A visit of this clinic; returns its id.
  std::string visit(const RecordsVisit& v = {}) {
    auto id = next_fixture_id(db_, "patients");
    auto made = db_.sql(
        "insert into public.patients (id, organization_id, slip_number, first_name, middle_name, surname, age, sex,"
        " phone, net_amount, total_amount, paid_amount, written_off_amount, payment_status, registered_at,"
        " patient_profile_id)"
        " values ($1::bigint, $2, 'S-' || $1, $3, $4, $5, '34y', 'Female', '08031234567', $6, $6, $7, $8, $9,"
        " $10::timestamptz, $11::bigint)",
        id, sdb::uuid(org), v.first_name, text_or_null(v.middle_name), v.surname, sdb::numeric(std::string(v.net)),
        sdb::numeric(std::string(v.paid)), sdb::numeric(std::string(v.written_off)), std::string(v.status),
        std::string(v.registered_at), text_or_null(v.profile));
    EXPECT_TRUE(made) << made.error().message;
    return id;
  }

  // A patient profile of this clinic; returns its id.
  std::string profile() {
    auto id = next_fixture_id(db_, "patient_profiles");
    auto made = db_.sql(
        "insert into public.patient_profiles (id, organization_id, first_name, surname, mrn)"
        " values ($1::bigint, $2, 'Ada', 'Obi', 'T-' || $1)",
        id, sdb::uuid(org));
    EXPECT_TRUE(made) << made.error().message;
    return id;
  }

  // The clinic's write-off approval threshold in naira; empty: none.
  void threshold(std::string_view naira) {
    auto set =
        db_.sql("update public.organizations set write_off_approval_threshold = $2 where id = $1", sdb::uuid(org),
                naira.empty() ? sdb::null(sdb::Type::Numeric) : sdb::numeric(std::string(naira)));
    EXPECT_TRUE(set) << set.error().message;
  }

  std::string value(std::string_view sql) { return db_.value(sql, sdb::uuid(org)); }

 private:
  DeskDb& db_;
};

}  // namespace zizo::server::desk::test_support
