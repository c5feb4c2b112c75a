/*
 * Collects the rows behind the today dashboard in one payload, so the screen can be drawn from a
 * single answer. Tests point to their visit by patient_id, and also repeat its time, patient name
 * and slip number. Ledger entries, charges, staff, referrers, inactive tests and invitations come
 * as lists of their own. Truncated goes with them to say where a list is not complete.
 */
#pragma once
// The today dashboard's figures as the read gathers them; times are
// milliseconds since 1970, money kobo.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zizo/api/rules/money.hpp"

namespace zizo::api::desk::insight {

// Both name parts may be none, while the id and the slip number are plain texts.
struct TodayVisit {
  std::string id;
  std::string slip_number;
  std::int64_t registered_at = 0;
  std::optional<std::string> first_name;
  std::optional<std::string> surname;
  std::optional<std::string> referred_by;  // free text
  std::optional<std::string> referring_doctor_id;
  std::optional<std::string> referring_facility_id;
  bool commission_assigned = false;
  // An amount that was never set and a real zero look the same here; commission_assigned is a
  // separate flag.
  rules::Kobo commission_amount = 0;
  std::optional<std::string> commission_status;
  rules::Kobo net_amount = 0;
  // No balance is carried, so a reader subtracts: a net of 500000 with 200000 paid leaves 300000
  // kobo, which is 3000 naira.
  rules::Kobo paid_amount = 0;
  std::string payment_status;
  std::optional<std::string> payment_method;
};
BOOST_DESCRIBE_STRUCT(TodayVisit, (),
                      (id, slip_number, registered_at, first_name, surname, referred_by, referring_doctor_id,
                       referring_facility_id, commission_assigned, commission_amount, commission_status, net_amount,
                       paid_amount, payment_status, payment_method))

struct TodayTest {
  std::string id;
  std::string patient_id;  // the visit
  std::string test_name;
  std::string department;
  std::string status;
  std::optional<std::string> completed_by;
  std::optional<std::string> completed_by_profile_id;
  // None, not 0, marks a missing time, since 0 would be a real moment at the start of 1970.
  std::optional<std::int64_t> completed_at;
  rules::Kobo price = 0;
  rules::Kobo commission_amount = 0;
  // One test can have several result rows, hence a list, and it may be empty.
  std::vector<std::string> flags;  // of the test's result rows
  bool acknowledged = false;       // a critical value was acknowledged
  // This and the two members below repeat the visit's data, so a test can be shown without looking
  // its visit up.
  std::int64_t registered_at = 0;  // the visit's
  std::string patient_name;
  std::string slip_number;
};
BOOST_DESCRIBE_STRUCT(TodayTest, (),
                      (id, patient_id, test_name, department, status, completed_by, completed_by_profile_id,
                       completed_at, price, commission_amount, flags, acknowledged, registered_at, patient_name,
                       slip_number))

struct TodayLedgerRow {
  std::int64_t created_at = 0;
  std::string kind;
  rules::Kobo amount = 0;
  std::optional<std::string> created_by;
};
BOOST_DESCRIBE_STRUCT(TodayLedgerRow, (), (created_at, kind, amount, created_by))

struct TodayChargeRow {
  std::int64_t created_at = 0;
  rules::Kobo amount = 0;
  std::string department;
  std::optional<std::string> created_by;
};
BOOST_DESCRIBE_STRUCT(TodayChargeRow, (), (created_at, amount, department, created_by))

struct TodayStaffRow {
  std::string id;
  std::optional<std::string> full_name;
  std::optional<std::string> role;
  bool has_signature = false;
};
BOOST_DESCRIBE_STRUCT(TodayStaffRow, (), (id, full_name, role, has_signature))

struct TodayReferrerRow {
  // Doctors and facilities share this type, so only the list that holds a row tells which of the
  // two it is.
  std::string id;
  std::string name;
  bool is_active = false;
};
BOOST_DESCRIBE_STRUCT(TodayReferrerRow, (), (id, name, is_active))

// One of the clinic's own tests that is not active.
struct TodayPendingTest {
  std::string id;
  std::string name;
  std::string department;
};
BOOST_DESCRIBE_STRUCT(TodayPendingTest, (), (id, name, department))

struct TodayInvite {
  std::string id;
  std::string email;
  std::string role;
  // May be none, so a reader must check it before comparing it with the present time.
  std::optional<std::int64_t> expires_at;
};
BOOST_DESCRIBE_STRUCT(TodayInvite, (), (id, email, role, expires_at))

// Which capped lists the read cut short.
struct Truncated {
  // While a flag is true, counting the list it stands for gives fewer entries than there really
  // are; false means that nothing was cut.
  bool unpaid = false;
  bool pending_commission = false;
  bool unfinished = false;
};
BOOST_DESCRIBE_STRUCT(Truncated, (), (unpaid, pending_commission, unfinished))

struct TodayPayload {
  std::vector<TodayVisit> visits;
  std::vector<TodayTest> tests;
  std::vector<TodayLedgerRow> ledger;
  std::vector<TodayChargeRow> charges;
  std::vector<TodayStaffRow> staff;
  std::vector<TodayReferrerRow> doctors;
  std::vector<TodayReferrerRow> facilities;
  std::vector<TodayPendingTest> pending_tests;
  // None when the clinic's database has no invitations table; empty when it has
  // no open invitation.
  std::optional<std::vector<TodayInvite>> invites;
  Truncated truncated;
};
// The names follow the struct's members one for one; a misspelt name fails to compile, but a
// forgotten one is silently left out of reflection.
BOOST_DESCRIBE_STRUCT(TodayPayload, (),
                      (visits, tests, ledger, charges, staff, doctors, facilities, pending_tests, invites, truncated))

}  // namespace zizo::api::desk::insight
