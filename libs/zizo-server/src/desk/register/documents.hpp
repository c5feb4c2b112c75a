#pragma once
// The JSON rows a registration hands to register_patient_with_wallet, one
// record per table, each key a column name; the function writes only the
// keys that name columns. Money goes as naira numbers made from kobo by the
// shared money text (1050 kobo is 10.5), never through a double. Times and new
// ids are given by the caller, so the same registration always gives the same
// rows.

#include "zizo/api/desk/register/registered.hpp"
#include "zizo/api/desk/register/registration.hpp"
#include "zizo/api/json/raw.hpp"
#include "zizo/api/rules/money.hpp"
#include "zizo/api/rules/payment_settings.hpp"

#include <boost/describe/class.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zizo::server::desk::registration {

using api::desk::registration::Registration;
using api::desk::registration::VisitPaymentStatus;
using api::rules::Kobo;
using api::rules::PaymentMethod;

// Kobo (or hundredths of a rate) as a JSON number of naira (or of the rate).
api::json::RawJson naira_json(Kobo hundredths);

struct VisitIds {
  std::string organization_id;
  std::string uuid;
  std::int64_t id = 0;
  std::int64_t patient_profile_id = 0;
  std::optional<std::string> mrn;
};

// What counts as paid at registration, the bill's standing and the method label.
struct PaymentSummary {
  Kobo paid = 0;
  VisitPaymentStatus status = VisitPaymentStatus::Unpaid;
  std::string method;
};
PaymentSummary payment_summary(const Registration& registration, Kobo net);

// One payment taken now.
struct Taken {
  PaymentMethod method = PaymentMethod::Cash;
  Kobo amount = 0;
};
// None on credit; a wallet pays the whole net (nothing on a net of 0);
// otherwise every tender above 0, cash when it names no method.
std::vector<Taken> payments_taken(const Registration& registration, Kobo net);

// A new person's patient_profiles row.
struct ProfileDoc {
  std::int64_t id = 0;
  std::string uuid;
  std::string organization_id;
  std::string first_name;
  std::string surname;
  std::optional<std::string> middle_name;  // none when left empty
  std::string phone;
  std::optional<std::string> email;  // none when left empty
  std::string address;
  std::string sex;
  std::optional<std::string> mrn;  // left out when none was given
  static constexpr std::array<std::string_view, 1> json_omit_empty{"mrn"};
};
BOOST_DESCRIBE_STRUCT(ProfileDoc, (),
                      (id, uuid, organization_id, first_name, surname, middle_name, phone, email, address, sex, mrn))

ProfileDoc profile_row(const Registration& registration, const VisitIds& ids, std::string person_uuid);

// The visit's patients row; the slip number is set at each numbering attempt.
struct VisitDoc {
  std::int64_t id = 0;
  std::string uuid;
  std::int64_t patient_profile_id = 0;
  std::string organization_id;
  std::string first_name;
  std::string surname;
  std::string middle_name;
  std::string age;
  std::string sex;
  std::string phone;
  std::string email;
  std::string address;
  std::optional<std::string> referring_doctor_id;
  std::optional<std::string> referring_facility_id;
  std::string referred_by;
  std::string referring_facility;
  std::optional<std::string> billing_account_id;
  bool commission_assigned = false;
  std::optional<std::string> commission_type;
  std::int64_t commission_value = 0;
  api::json::RawJson commission_amount;
  std::optional<std::string> commission_status;
  api::json::RawJson total_amount;
  std::string discount_type;
  api::json::RawJson discount_value;
  api::json::RawJson discount_amount;
  api::json::RawJson net_amount;
  api::json::RawJson paid_amount;
  VisitPaymentStatus payment_status = VisitPaymentStatus::Unpaid;
  std::string payment_method;
  std::string received_by_profile_id;
  std::optional<std::string> mrn;  // left out when the person has none yet
  std::string slip_number;
  static constexpr std::array<std::string_view, 1> json_omit_empty{"mrn"};
};
BOOST_DESCRIBE_STRUCT(VisitDoc, (),
                      (id, uuid, patient_profile_id, organization_id, first_name, surname, middle_name, age, sex, phone,
                       email, address, referring_doctor_id, referring_facility_id, referred_by, referring_facility,
                       billing_account_id, commission_assigned, commission_type, commission_value, commission_amount,
                       commission_status, total_amount, discount_type, discount_value, discount_amount, net_amount,
                       paid_amount, payment_status, payment_method, received_by_profile_id, mrn, slip_number))

struct VisitFacts {
  std::string referred_by;
  std::string referring_facility;
  std::string received_by;  // the signed-in staff member
  PaymentSummary payment;
};
VisitDoc visit_row(const Registration& registration, const api::desk::registration::Bill& bill, const VisitIds& ids,
                   VisitFacts facts);

// The test's definition as the bench will read it later.
struct SnapshotDoc {
  std::string id;
  std::string name;
  std::string department;
  std::optional<std::string> category;
  std::optional<std::string> specimen;
  api::json::RawJson parameters;
  std::optional<std::string> kind;
  std::string snapshot_at;  // when the row was built
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 1> json_wire_names{
      {{"snapshot_at", "snapshotAt"}}};
};
BOOST_DESCRIBE_STRUCT(SnapshotDoc, (), (id, name, department, category, specimen, parameters, kind, snapshot_at))

struct TestDoc {
  std::int64_t patient_id = 0;
  std::string test_id;
  std::string test_name;
  std::string department;
  std::string_view status = "pending";
  std::optional<std::string> specimen;
  std::string organization_id;
  api::json::RawJson price;
  std::string commission_type;
  api::json::RawJson commission_value;
  api::json::RawJson commission_amount;
  api::json::RawJson average_cost;
  std::string staff_bonus_type;
  api::json::RawJson staff_bonus_value;
  api::json::RawJson staff_bonus_amount;
  std::optional<std::string> package_id;
  std::optional<std::string> package_name;
  SnapshotDoc definition_snapshot;
};
BOOST_DESCRIBE_STRUCT(TestDoc, (),
                      (patient_id, test_id, test_name, department, status, specimen, organization_id, price,
                       commission_type, commission_value, commission_amount, average_cost, staff_bonus_type,
                       staff_bonus_value, staff_bonus_amount, package_id, package_name, definition_snapshot))

// A bill line names its test by the clinic's catalogue entry, whose stored
// parameters the snapshot copies unchanged.
TestDoc test_row(const api::desk::registration::BillLine& line, const VisitIds& ids, std::string_view now);

struct PaymentDoc {
  std::string id;
  std::string organization_id;
  std::int64_t patient_id = 0;
  std::string patient_uuid;
  api::json::RawJson amount;
  PaymentMethod method = PaymentMethod::Cash;
  std::string receipt_number;
  std::string_view receipt_series = "C";
  std::int64_t receipt_serial = 0;
  std::optional<std::string> billing_account_id;
  std::optional<std::string> ledger_transaction_id;
  std::string received_by_profile_id;
  std::optional<std::string> received_by_name;
  std::string received_at;
  std::string_view stage = "registration";
  std::optional<std::string> reverses_id;
  std::optional<std::string> reason;
  std::optional<std::string> note;
  std::string created_at;
};
BOOST_DESCRIBE_STRUCT(PaymentDoc, (),
                      (id, organization_id, patient_id, patient_uuid, amount, method, receipt_number, receipt_series,
                       receipt_serial, billing_account_id, ledger_transaction_id, received_by_profile_id,
                       received_by_name, received_at, stage, reverses_id, reason, note, created_at))

struct LedgerDoc {
  std::string id;
  std::string organization_id;
  std::optional<std::string> billing_account_id;
  std::int64_t patient_id = 0;
  std::string_view type = "charge";
  api::json::RawJson amount;  // a charge is negative
  std::string description;
  std::string reference_id;
  std::string_view payment_method = "wallet";
  std::string_view created_by = "Reception Desk";
  std::string created_at;
};
BOOST_DESCRIBE_STRUCT(LedgerDoc, (),
                      (id, organization_id, billing_account_id, patient_id, type, amount, description, reference_id,
                       payment_method, created_by, created_at))

// The rows of one numbering attempt: its slip number, its first receipt
// serial and its time.
struct Attempt {
  std::string slip_number;
  std::int64_t first_serial = 0;
  std::string now;
};
struct AttemptDocs {
  std::vector<PaymentDoc> payments;
  std::optional<LedgerDoc> ledger;  // a visit paid from a wallet
};
using NewId = std::function<std::string()>;
AttemptDocs attempt_rows(const Registration& registration, Kobo net, std::span<const Taken> taken, const VisitIds& ids,
                         std::string_view received_by, const Attempt& attempt, const NewId& new_id);

struct DiscountDoc {
  std::string id;
  std::string organization_id;
  std::int64_t patient_id = 0;
  std::string patient_uuid;
  std::string_view kind;  // discount or waiver
  api::json::RawJson amount;
  api::desk::registration::DiscountBasis basis = api::desk::registration::DiscountBasis::Flat;
  api::json::RawJson basis_value;
  std::string reason_code;
  std::optional<std::string> reason;
  std::string applied_by_profile_id;
  std::optional<std::string> applied_by_name;
  std::string approved_by_profile_id;
  std::optional<std::string> approved_by_name;
  std::string applied_at;
  std::optional<std::string> reverses_id;
  std::string created_at;
};
BOOST_DESCRIBE_STRUCT(DiscountDoc, (),
                      (id, organization_id, patient_id, patient_uuid, kind, amount, basis, basis_value, reason_code,
                       reason, applied_by_profile_id, applied_by_name, approved_by_profile_id, approved_by_name,
                       applied_at, reverses_id, created_at))

// The staff member who approved a discount, as the clinic's list names them.
struct Approver {
  std::string id;
  std::string name;
};
// None without a discount, without a reason, or when the bill takes nothing off.
std::optional<DiscountDoc> discount_row(const Registration& registration, const api::desk::registration::Bill& bill,
                                        const VisitIds& ids, std::string_view applied_by,
                                        const std::optional<Approver>& approver, std::string_view now, std::string id);

}  // namespace zizo::server::desk::registration
