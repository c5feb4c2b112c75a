/*
 * Holds the raw rows from which staff performance is worked out; nothing is added up here.
 * PerformanceData keeps five separate lists, for tests, ledger entries, external charges, billing
 * and payments, and the staff list travels beside it in the answer. Many members are optional, so
 * a reader must handle rows without a time or a person.
 */
#pragma once
// The staff performance report's rows; times are milliseconds since 1970, money
// kobo, plan values times 100.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zizo/api/rules/money.hpp"

namespace zizo::api::desk::insight {

// The row has no visit id, so the patient's time, total and discount are carried on the test
// itself.
struct CompletedTest {
  std::optional<std::string> test_name;
  std::optional<std::int64_t> completed_at;
  std::optional<std::string> completed_by;
  // Kept apart from the completed_by text, and either may be none without the other.
  std::optional<std::string> completed_by_profile_id;
  std::optional<std::int64_t> patient_created_at;  // the visit's time
  std::optional<std::string> department;
  rules::Kobo price = 0;
  // None differs from zero here, while the plain amounts around it start at 0 and cannot show that
  // nothing was stored.
  std::optional<rules::Kobo> commission_amount;
  std::optional<std::string> commission_type;
  std::int64_t commission_value = 0;
  rules::Kobo average_cost = 0;
  rules::Kobo staff_bonus_amount = 0;
  rules::Kobo patient_total_amount = 0;
  rules::Kobo patient_discount_amount = 0;
};
BOOST_DESCRIBE_STRUCT(CompletedTest, (),
                      (test_name, completed_at, completed_by, completed_by_profile_id, patient_created_at, department,
                       price, commission_amount, commission_type, commission_value, average_cost, staff_bonus_amount,
                       patient_total_amount, patient_discount_amount))

struct LedgerTx {
  // A row without a time cannot be placed in any period, so code that filters by date has to
  // decide what to do with it.
  std::optional<std::int64_t> created_at;
  std::optional<std::string> created_by;
  std::optional<std::string> kind;
  rules::Kobo amount = 0;
};
// Reflection sees only the names listed here, so a new member has to be added to this list as well
// as to the struct.
BOOST_DESCRIBE_STRUCT(LedgerTx, (), (created_at, created_by, kind, amount))

struct ExternalCharge {
  std::optional<std::int64_t> created_at;
  std::optional<std::string> created_by;
  rules::Kobo amount = 0;
};
BOOST_DESCRIBE_STRUCT(ExternalCharge, (), (created_at, created_by, amount))

struct PatientBilling {
  std::optional<std::int64_t> created_at;
  rules::Kobo billed = 0;
  rules::Kobo paid_amount = 0;
};
BOOST_DESCRIBE_STRUCT(PatientBilling, (), (created_at, billed, paid_amount))

struct VisitPayment {
  rules::Kobo amount = 0;
  std::string method;  // the empty text when none was stored
  std::optional<std::int64_t> received_at;
  std::optional<std::string> received_by_profile_id;
  std::optional<std::string> received_by_name;
};
BOOST_DESCRIBE_STRUCT(VisitPayment, (), (amount, method, received_at, received_by_profile_id, received_by_name))

struct PerformanceData {
  std::vector<CompletedTest> completed_tests;
  std::vector<LedgerTx> ledger_transactions;
  std::vector<ExternalCharge> external_charges;
  std::vector<PatientBilling> patient_billing;
  std::vector<VisitPayment> visit_payments;
};
BOOST_DESCRIBE_STRUCT(PerformanceData, (),
                      (completed_tests, ledger_transactions, external_charges, patient_billing, visit_payments))

// A member of staff as the performance report lists them; the people screen
// has a record of its own (desk::people::StaffMember).
struct StaffMember {
  std::string id;
  std::optional<std::string> full_name;
  std::optional<std::string> first_name;
  std::optional<std::string> surname;
  std::optional<std::string> email;
  std::optional<std::string> role;
  bool has_signature = false;
  // The default pair, "none" with 0, is a member without a plan.
  std::string performance_commission_type = "none";
  // Its meaning depends on the type: 1250 is 12.5 % for "percentage" and 1250 kobo, or 12.50
  // naira, for "flat".
  std::int64_t performance_commission_value = 0;
};
BOOST_DESCRIBE_STRUCT(StaffMember, (),
                      (id, full_name, first_name, surname, email, role, has_signature, performance_commission_type,
                       performance_commission_value))

}  // namespace zizo::api::desk::insight
