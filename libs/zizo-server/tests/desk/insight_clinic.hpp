/*
 * Plants patients, tests, payments and referrers for one clinic and opens requests as one of its
 * people. Plain structs carry the column values with usable defaults, the small parameter helpers
 * turn them into typed SQL parameters, and InsightClinic runs the inserts under its own org. A
 * visit comes first, because tests and payments take the id it returns. Failed inserts are
 * reported through EXPECT, so the running test goes on after one. The database is shared, so rows
 * of different clinics lie side by side and are kept apart only by organization_id.
 */
#pragma once
// A clinic for the insight tests: its administrator and a receptionist, and
// the rows the reports read, planted by the superuser at instants given in
// milliseconds since 1970.

#include "clinic_rows.hpp"
#include "desk_server.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::desk::test_support {

// 86,400,000. The 64-bit type matters to its users: 365 days come to 31,536,000,000, which no
// longer fits 32 bits.
inline constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;

// The wall clock in milliseconds, for rows read over HTTP, whose window
// counts back from the server's own clock.
inline std::int64_t wall_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A number of naira as numeric text, or SQL null.
using Naira = std::optional<std::string>;

// The defaults describe a paid visit without a commission. "0" and nullopt are different rows, an
// amount of zero and SQL null, and the reports treat them differently. Callers use designated
// initializers, which must follow the order of declaration, so moving a field breaks them.
struct InsightVisit {
  std::string slip;
  std::int64_t at = 0;  // registered
  std::string first_name = "Ada";
  std::string surname = "Obi";
  std::optional<std::string> payment_status = "paid";
  std::optional<bool> commission_assigned = false;
  std::optional<std::string> commission_status;
  Naira commission_amount;
  Naira net_amount = "0";
  Naira total_amount = "0";
  Naira paid_amount = "0";
  std::optional<std::string> referred_by;
  std::optional<std::string> referring_facility;
  std::optional<std::string> referring_doctor_id;
  std::optional<std::string> referring_facility_id;
};

// A default test is pending, with no completion instant and no commission. A completed one needs
// both status and completed_at set, as neither follows from the other.
struct InsightTest {
  std::string name = "Full blood count";
  std::optional<std::string> status = "pending";
  std::optional<std::int64_t> completed_at;
  std::optional<std::string> results;  // JSON text
  std::optional<std::string> notes;
  Naira price = "0";
  std::optional<std::string> commission_type = "none";
  Naira commission_value = "0";
  Naira commission_amount = "0";
};

// The amount cannot be null, unlike the visit's, but it may be zero or negative; the reports count
// a negative cash payment as a refund.
struct InsightPayment {
  std::string amount;  // naira
  std::string method = "cash";
  std::int64_t at = 0;
  std::optional<std::string> received_by;  // a profile id
  std::optional<std::string> received_by_name;
};

inline sdb::Param at_param(std::int64_t ms) { return sdb::Param{std::to_string(ms), sdb::Type::Int8}; }
// The null still carries its type, so the statement sees a numeric parameter with or without a
// value.
inline sdb::Param naira(const Naira& amount) { return amount ? sdb::numeric(*amount) : sdb::null(sdb::Type::Numeric); }
// Only a missing value turns into null. An empty string is sent as empty text, so a test can plant
// either.
inline sdb::Param text_or_null(const std::optional<std::string>& text) {
  return text ? sdb::Param{*text, sdb::Type::Text} : sdb::null(sdb::Type::Text);
}
inline sdb::Param uuid_or_null(const std::optional<std::string>& id) {
  return id ? sdb::uuid(*id) : sdb::null(sdb::Type::Uuid);
}

// Adds the report rows to the staffed clinic it derives from, which provides org and the staff
// ids. Every instance makes its own clinic in the one shared database, so a second one in a test
// serves as the foreign clinic.
class InsightClinic : public StaffedClinic {
 public:
  explicit InsightClinic(std::string_view name = "Clinic")
      : StaffedClinic(DeskDb::shared(), name, "Ngozi Eze"), db_(DeskDb::shared()) {}

  DeskDb& db() { return db_; }

  // The visit's id.
  std::string visit(const InsightVisit& v) {
    // The id is one above the highest patient id below 10000000, or 1 when there is none; rows
    // numbered from there up do not affect it. The instant is added to the epoch in milliseconds,
    // so an `at` of 1000 is one second into 1970.
    auto id = db_.value(
        "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
        " registered_at, payment_status, commission_assigned, commission_status, commission_amount, net_amount,"
        " total_amount, paid_amount, referred_by, referring_facility, referring_doctor_id, referring_facility_id)"
        " values ((select coalesce(max(id), 0) + 1 from public.patients where id < 10000000), $1, $2, $3, $4, '30', "
        "'F', '08030000000',"
        " timestamptz 'epoch' + $5 * interval '1 millisecond', $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16)"
        " returning id",
        sdb::uuid(org), v.slip, v.first_name, v.surname, at_param(v.at), text_or_null(v.payment_status),
        v.commission_assigned ? sdb::to_param(*v.commission_assigned) : sdb::null(sdb::Type::Bool),
        text_or_null(v.commission_status), naira(v.commission_amount), naira(v.net_amount), naira(v.total_amount),
        naira(v.paid_amount), text_or_null(v.referred_by), text_or_null(v.referring_facility),
        uuid_or_null(v.referring_doctor_id), uuid_or_null(v.referring_facility_id));
    // value() returns text in any event and a null reads "<null>", so a '<' marks text that cannot
    // be an id.
    EXPECT_EQ(id.find('<'), std::string::npos) << id;
    return id;
  }

  // `count` visits registered from `first_at` on, `step_ms` apart, with the
  // slips "{prefix}1" onwards.
  void visits(int count, std::string_view prefix, std::int64_t first_at, std::int64_t step_ms,
              std::string_view payment_status, bool pending_commission = false) {
    // Row g is registered at first_at + (g - 1) * step_ms: from 1000 with a step of 500, three
    // visits fall at 1000, 1500 and 2000. The highest id is read before any row is added, so the
    // ids run on from it without clashing. The one flag fills both commission columns, and without
    // it the case yields a null status.
    auto made = db_.sql(
        "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
        " registered_at, payment_status, commission_assigned, commission_status)"
        " select (select coalesce(max(id), 0) from public.patients where id < 10000000) + g, $1, $2 || g, 'Bulk', "
        "'Visit', '30', 'F',"
        " '08030000000', timestamptz 'epoch' + ($3 + (g - 1) * $4) * interval '1 millisecond', $5, $6,"
        " case when $6 then 'pending' end"
        " from generate_series(1, $7::int) g",
        sdb::uuid(org), std::string(prefix), at_param(first_at), at_param(step_ms), std::string(payment_status),
        pending_commission, count);
    EXPECT_TRUE(made) << made.error().message;
  }

  // The test's id.
  std::string test(const std::string& visit, const InsightTest& t) {
    // A null completed_at makes the whole sum null, so an open test gets no instant. The visit's
    // id arrives as text, hence the cast to bigint.
    auto id = db_.value(
        "insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, status,"
        " completed_at, results, notes, price, commission_type, commission_value, commission_amount)"
        " values ($1::bigint, $2, 'fbc', $3, 'lab', $4,"
        " timestamptz 'epoch' + $5 * interval '1 millisecond', $6::jsonb, $7, $8, $9, $10, $11) returning id",
        visit, sdb::uuid(org), t.name, text_or_null(t.status),
        t.completed_at ? at_param(*t.completed_at) : sdb::null(sdb::Type::Int8), text_or_null(t.results),
        text_or_null(t.notes), naira(t.price), text_or_null(t.commission_type), naira(t.commission_value),
        naira(t.commission_amount));
    EXPECT_EQ(id.find('<'), std::string::npos) << id;
    return id;
  }

  // `count` tests of the visit not completed.
  void open_tests(const std::string& visit, int count) {
    auto made = db_.sql(
        "insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, status)"
        " select $1::bigint, $2, 'fbc', 'Open ' || g, 'lab', 'pending' from generate_series(1, $3::int) g",
        visit, sdb::uuid(org), count);
    EXPECT_TRUE(made) << made.error().message;
  }

  void payment(const std::string& visit, const InsightPayment& p) {
    auto made = db_.sql(
        "insert into public.visit_payments (id, organization_id, patient_id, amount, method, received_by_profile_id,"
        " received_by_name, received_at, stage)"
        " values (gen_random_uuid(), $1, $2::bigint, $3, $4, $5, $6,"
        " timestamptz 'epoch' + $7 * interval '1 millisecond', 'collection')",
        sdb::uuid(org), visit, sdb::numeric(p.amount), p.method, uuid_or_null(p.received_by),
        text_or_null(p.received_by_name), at_param(p.at));
    EXPECT_TRUE(made) << made.error().message;
  }

  // A referring doctor or facility (`table`); its id.
  std::string referrer(std::string_view table, std::string_view name, std::optional<bool> active = true) {
    // A table name cannot be a bound parameter, so it is formatted into the statement and must be
    // a literal from the test. The values are bound as usual.
    return db_.value(fmt::format("insert into public.{} (organization_id, name, is_active) values ($1, $2, $3)"
                                 " returning id",
                                 table),
                     sdb::uuid(org), std::string(name), active ? sdb::to_param(*active) : sdb::null(sdb::Type::Bool));
  }

  // A request of `user` as the desk dispatcher opens it.
  sdb::Tx as(const std::string& user) { return db_.as(user); }

 private:
  DeskDb& db_;
};

}  // namespace zizo::server::desk::test_support
