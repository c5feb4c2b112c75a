#pragma once
// RecordsQuery: what the patient-records screens read (the member "records" of
// a desk query): money owed, discounts, the possible approvers of a write-off,
// the patients list, the audit log, where backups are kept and whether payment
// reminders can be offered. Texts are kept as sent; what they must mean (a
// timestamp) is judged by the read. Members that a variant or filter does not
// know are skipped.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zizo::api::desk::records {

// The registration window and department of the patients list; each absent
// (or null) when it does not narrow the list.
struct PatientFilter {
  static constexpr std::string_view json_name = "PatientFilter";
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::optional<std::string> department;
  bool operator==(const PatientFilter&) const = default;
};
BOOST_DESCRIBE_STRUCT(PatientFilter, (), (since, until, department))

struct AuditFilter {
  static constexpr std::string_view json_name = "AuditFilter";
  std::optional<std::string> since;
  std::optional<std::string> action;
  std::uint32_t limit = 0;  // required; the read keeps it within 1 to 1000
  bool operator==(const AuditFilter&) const = default;
};
BOOST_DESCRIBE_STRUCT(AuditFilter, (), (since, action, limit))

namespace records_query {

struct Debtors {
  static constexpr std::string_view tag = "debtors";
  static constexpr std::string_view json_name = "Debtors";
  std::string since;  // limits the write-offs listed, not the visits
  bool operator==(const Debtors&) const = default;
};
BOOST_DESCRIBE_STRUCT(Debtors, (), (since))

struct Discounts {
  static constexpr std::string_view tag = "discounts";
  static constexpr std::string_view json_name = "Discounts";
  std::string since;
  bool operator==(const Discounts&) const = default;
};
BOOST_DESCRIBE_STRUCT(Discounts, (), (since))

struct Approvers {
  static constexpr std::string_view tag = "approvers";
  static constexpr std::string_view json_name = "Approvers";
  bool operator==(const Approvers&) const = default;
};
BOOST_DESCRIBE_STRUCT(Approvers, (), ())

struct Patients {
  static constexpr std::string_view tag = "patients";
  static constexpr std::string_view json_name = "Patients";
  PatientFilter filter;
  bool operator==(const Patients&) const = default;
};
BOOST_DESCRIBE_STRUCT(Patients, (), (filter))

struct Audit {
  static constexpr std::string_view tag = "audit";
  static constexpr std::string_view json_name = "Audit";
  AuditFilter filter;
  bool operator==(const Audit&) const = default;
};
BOOST_DESCRIBE_STRUCT(Audit, (), (filter))

struct BackupStatus {
  static constexpr std::string_view tag = "backup_status";
  static constexpr std::string_view json_name = "BackupStatus";
  bool operator==(const BackupStatus&) const = default;
};
BOOST_DESCRIBE_STRUCT(BackupStatus, (), ())

struct ReminderOffered {
  static constexpr std::string_view tag = "reminder_offered";
  static constexpr std::string_view json_name = "ReminderOffered";
  bool operator==(const ReminderOffered&) const = default;
};
BOOST_DESCRIBE_STRUCT(ReminderOffered, (), ())

}  // namespace records_query

// The tag "records_query" names the variant by wire name or by its number in
// this list.
struct RecordsQuery
    : std::variant<records_query::Debtors, records_query::Discounts, records_query::Approvers, records_query::Patients,
                   records_query::Audit, records_query::BackupStatus, records_query::ReminderOffered> {
  using variant::variant;
  static constexpr std::string_view json_name = "RecordsQuery";
  static constexpr std::string_view json_tag = "records_query";
};

}  // namespace zizo::api::desk::records
