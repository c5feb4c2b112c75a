#pragma once
// RecordsCommand: the patient-records changes (the member "records" of a desk
// command): a call to a debtor, a write-off and its reinstatement, a patient's
// details, the data export and a payment reminder. Reading checks the shape
// only: texts are kept as sent, empty ones included, and amounts in kobo may be
// any signed 64-bit number; the handlers judge the content. Members that a
// variant or record does not know are skipped.

#include "zizo/api/desk/records/approver.hpp"
#include "zizo/api/rules/money.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zizo::api::desk::records {

// One debt-collection call about a visit.
struct LogCall {
  static constexpr std::string_view json_name = "LogCall";
  std::string visit_id;  // a patients row's id as decimal text
  std::string outcome;
  std::optional<rules::Kobo> promised_amount;
  std::optional<std::string> promised_on;  // a calendar date
  std::optional<std::string> note;
  bool operator==(const LogCall&) const = default;
};
BOOST_DESCRIBE_STRUCT(LogCall, (), (visit_id, outcome, promised_amount, promised_on, note))

struct WriteOff {
  static constexpr std::string_view json_name = "WriteOff";
  std::string visit_id;  // a patients row's id as decimal text
  rules::Kobo amount = 0;
  std::string category;
  std::string reason;
  std::optional<Approver> approved_by;
  bool operator==(const WriteOff&) const = default;
};
BOOST_DESCRIBE_STRUCT(WriteOff, (), (visit_id, amount, category, reason, approved_by))

// The new details of one visit's patient; every member required, texts
// possibly empty.
struct PatientEdit {
  static constexpr std::string_view json_name = "PatientEdit";
  std::int64_t patient_id = 0;  // a patients row's id, as a number
  std::string first_name;
  std::string surname;
  std::string middle_name;
  std::string age;
  std::string sex;
  std::string phone;
  std::string email;
  std::string address;
  std::string referred_by;
  std::string referring_facility;
  bool operator==(const PatientEdit&) const = default;
};
BOOST_DESCRIBE_STRUCT(PatientEdit, (),
                      (patient_id, first_name, surname, middle_name, age, sex, phone, email, address, referred_by,
                       referring_facility))

namespace records_command {

struct LogCall {
  static constexpr std::string_view tag = "log_call";
  static constexpr std::string_view json_name = "LogCall";
  records::LogCall call;
  bool operator==(const LogCall&) const = default;
};
BOOST_DESCRIBE_STRUCT(LogCall, (), (call))

struct WriteOff {
  static constexpr std::string_view tag = "write_off";
  static constexpr std::string_view json_name = "WriteOff";
  records::WriteOff write_off;
  bool operator==(const WriteOff&) const = default;
};
BOOST_DESCRIBE_STRUCT(WriteOff, (), (write_off))

struct EditPatient {
  static constexpr std::string_view tag = "edit_patient";
  static constexpr std::string_view json_name = "EditPatient";
  PatientEdit edit;
  bool operator==(const EditPatient&) const = default;
};
BOOST_DESCRIBE_STRUCT(EditPatient, (), (edit))

// Puts a write-off back on the books.
struct ReverseWriteOff {
  static constexpr std::string_view tag = "reverse_write_off";
  static constexpr std::string_view json_name = "ReverseWriteOff";
  std::string write_off_id;  // a write_offs row's id (a UUID as text)
  std::string reason;
  bool operator==(const ReverseWriteOff&) const = default;
};
BOOST_DESCRIBE_STRUCT(ReverseWriteOff, (), (write_off_id, reason))

struct Export {
  static constexpr std::string_view tag = "export";
  static constexpr std::string_view json_name = "Export";
  bool operator==(const Export&) const = default;
};
BOOST_DESCRIBE_STRUCT(Export, (), ())

// A WhatsApp payment reminder for a visit.
struct Remind {
  static constexpr std::string_view tag = "remind";
  static constexpr std::string_view json_name = "Remind";
  std::string visit_id;
  bool operator==(const Remind&) const = default;
};
BOOST_DESCRIBE_STRUCT(Remind, (), (visit_id))

}  // namespace records_command

// The tag "records_command" names the variant by wire name or by its number in
// this list.
struct RecordsCommand
    : std::variant<records_command::LogCall, records_command::WriteOff, records_command::EditPatient,
                   records_command::ReverseWriteOff, records_command::Export, records_command::Remind> {
  using variant::variant;
  static constexpr std::string_view json_name = "RecordsCommand";
  static constexpr std::string_view json_tag = "records_command";
};

}  // namespace zizo::api::desk::records
