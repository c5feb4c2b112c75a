/*
 * Holds the rows that the records screens read and wraps them in the tagged alternatives of
 * RecordsAnswer. The row types sit in the records namespace without a tag, while the structs in
 * records_answer add the tag and one named member, so the payload stands under its own key beside
 * "records_answer". Money uses rules::Kobo throughout, and times and dates travel as text. An
 * optional marks a value that may be missing; a plain string has just the empty text for that, so
 * changing one into the other changes what a reader must handle.
 */
#pragma once
// RecordsAnswer: money owed and its discounts and approvers, the patients
// list, the audit log, where backups are kept and the reminder offer.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zizo/api/desk/records/approver.hpp"
#include "zizo/api/rules/money.hpp"

namespace zizo::api::desk::records {

// The latest call-log entry of a visit that owes money.
struct DebtContact {
  std::string contacted_at;
  std::string outcome;
  // The amount and the day of a promise are separate optionals, so either can be present without
  // the other; test both before showing a promise.
  std::optional<rules::Kobo> promised_amount;
  std::optional<std::string> promised_on;
};
BOOST_DESCRIBE_STRUCT(DebtContact, (), (contacted_at, outcome, promised_amount, promised_on))

struct DebtVisit {
  // A text here, while PatientVisit::id is a 64-bit number: comparing visits across the two lists
  // needs a conversion.
  std::string id;
  std::optional<std::string> slip_number;
  std::string patient_name;
  std::optional<std::string> phone;
  std::optional<std::int64_t> patient_profile_id;
  std::string registered_at;
  // No balance is sent. A visit with net 5000, paid 3000 and written_off 500 arrives as those
  // three amounts, and the reader works out what is left.
  rules::Kobo net = 0;
  rules::Kobo paid = 0;
  rules::Kobo written_off = 0;
  std::optional<DebtContact> last_contact;  // none when no call was logged
};
BOOST_DESCRIBE_STRUCT(DebtVisit, (),
                      (id, slip_number, patient_name, phone, patient_profile_id, registered_at, net, paid, written_off,
                       last_contact))

struct WriteOffTotal {
  rules::Kobo amount = 0;
  // Free text and not an enum, so the compiler will not point out a category that a reader fails
  // to handle.
  std::string category;
};
BOOST_DESCRIBE_STRUCT(WriteOffTotal, (), (amount, category))

struct Debtors {
  std::vector<DebtVisit> visits;
  std::vector<WriteOffTotal> write_offs;
  std::uint32_t quiet_days = 0;
  // None and 0 are different answers: 0 is a threshold that was set, so test for presence and not
  // for a non-zero amount.
  std::optional<rules::Kobo> write_off_threshold;  // none when the clinic set none
};
BOOST_DESCRIBE_STRUCT(Debtors, (), (visits, write_offs, quiet_days, write_off_threshold))

struct DiscountRow {
  // The id and the name are independent optionals. Group by id where there is one, since two
  // people can share a name, and expect rows that have neither.
  std::optional<std::string> applied_by_profile_id;
  std::optional<std::string> applied_by_name;
  std::string kind;
  rules::Kobo amount = 0;
  std::string reason_code;
};
BOOST_DESCRIBE_STRUCT(DiscountRow, (), (applied_by_profile_id, applied_by_name, kind, amount, reason_code))

struct PatientTest {
  std::string test_id;
  std::string test_name;
  // Department and status are plain texts here, unlike queue::QueueTest, which uses the
  // BenchDepartment and TestStatus enums; a switch over those enums does not cover these values.
  std::string department;
  std::string status;
};
BOOST_DESCRIBE_STRUCT(PatientTest, (), (test_id, test_name, department, status))

// One row of the patients list.
struct PatientVisit {
  std::int64_t id = 0;
  std::string slip_number;
  std::optional<std::string> mrn;
  std::string first_name;
  std::optional<std::string> middle_name;
  std::string surname;
  // Age, sex and phone cannot be null in this row, whereas queue::QueueVisit has age and sex as
  // optionals. Code that fills both must turn a missing value into a text here.
  std::string age;
  std::string sex;
  std::string phone;
  std::optional<std::string> email;
  std::optional<std::string> address;
  std::optional<std::string> referred_by;
  std::optional<std::string> referring_facility;
  std::string registered_at;
  // Two handles for the patient's profile, a number and a uuid, each of which may be none. This
  // number has the same type as DebtVisit::patient_profile_id, so the two can be compared
  // directly.
  std::optional<std::int64_t> profile_id;
  std::optional<std::string> profile_uuid;
  std::vector<PatientTest> tests;
};
BOOST_DESCRIBE_STRUCT(PatientVisit, (),
                      (id, slip_number, mrn, first_name, middle_name, surname, age, sex, phone, email, address,
                       referred_by, referring_facility, registered_at, profile_id, profile_uuid, tests))

struct AuditRow {
  std::string id;
  std::string created_at;
  std::optional<std::string> actor_name;
  std::optional<std::string> entity_label;
  std::string entity_type;
  std::string origin;
  std::string what;  // the action
  bool is_undo = false;
  std::optional<std::string> reason;
  // Before and after are plain texts, so nothing before a change can be shown just as an empty
  // text, while a missing reason is none.
  std::string before;
  std::string after;
  bool has_details = false;
};
BOOST_DESCRIBE_STRUCT(AuditRow, (),
                      (id, created_at, actor_name, entity_label, entity_type, origin, what, is_undo, reason, before,
                       after, has_details))

namespace records_answer {

struct Debtors {
  static constexpr std::string_view tag = "debtors";
  // Qualified with records:: because the bare name would mean this wrapper, not the payload
  // struct. The result is one level of nesting: {"records_answer":"debtors","debtors":{...}}.
  records::Debtors debtors;
};
BOOST_DESCRIBE_STRUCT(Debtors, (), (debtors))

struct Discounts {
  static constexpr std::string_view tag = "discounts";
  std::vector<DiscountRow> discounts;
};
BOOST_DESCRIBE_STRUCT(Discounts, (), (discounts))

struct Approvers {
  static constexpr std::string_view tag = "approvers";
  // Approver has its own header because a write-off names one too; a member added there alters
  // that command as well as this answer.
  std::vector<Approver> approvers;
};
BOOST_DESCRIBE_STRUCT(Approvers, (), (approvers))

struct Patients {
  static constexpr std::string_view tag = "patients";
  std::vector<PatientVisit> patients;
};
BOOST_DESCRIBE_STRUCT(Patients, (), (patients))

struct Audit {
  static constexpr std::string_view tag = "audit";
  std::vector<AuditRow> rows;
};
BOOST_DESCRIBE_STRUCT(Audit, (), (rows))

struct BackupStatus {
  static constexpr std::string_view tag = "backup_status";
  std::string origin;  // this server answers "cloud"
};
BOOST_DESCRIBE_STRUCT(BackupStatus, (), (origin))

// The clinic can send payment reminders by WhatsApp.
struct ReminderOffered {
  static constexpr std::string_view tag = "reminder_offered";
  // Starts as false, so an answer that nobody filled in offers no reminders.
  bool offered = false;
};
BOOST_DESCRIBE_STRUCT(ReminderOffered, (), (offered))

}  // namespace records_answer

// A default-built answer is an empty Debtors, not an error, so a handler that forgets to assign
// one looks like a clinic with no debts.
struct RecordsAnswer : std::variant<records_answer::Debtors, records_answer::Discounts, records_answer::Approvers,
                                    records_answer::Patients, records_answer::Audit, records_answer::BackupStatus,
                                    records_answer::ReminderOffered> {
  using variant::variant;
  static constexpr std::string_view json_tag = "records_answer";
};

}  // namespace zizo::api::desk::records
