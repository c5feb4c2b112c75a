#pragma once
// FrontCommand: what the front desk changes (the member "front" of a desk
// command): bookings and their status, messaging consents, and requests to
// the WhatsApp sender (a confirmation, a reply, a read mark, a report, an
// opt-out). The reader only decodes: texts are taken as sent, nothing is
// trimmed or checked here. Members that a variant does not know are skipped.

#include <boost/describe/class.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zizo::api::desk::front {

// The booking form as the desk sends it.
struct NewBooking {
  static constexpr std::string_view json_name = "NewBooking";
  std::string kind;  // "visit" or "home_collection"
  std::string first_name;
  std::string surname;
  std::string phone;
  std::string scheduled_at;  // RFC 3339 with its offset
  std::string address;       // where to collect from (home collection)
  std::string note;
  bool consent = false;  // agreed at the desk to service messages at `phone`
  bool operator==(const NewBooking&) const = default;
};
BOOST_DESCRIBE_STRUCT(NewBooking, (), (kind, first_name, surname, phone, scheduled_at, address, note, consent))

namespace front_command {

struct Book {
  static constexpr std::string_view tag = "book";
  static constexpr std::string_view json_name = "Book";
  NewBooking booking;
  bool operator==(const Book&) const = default;
};
BOOST_DESCRIBE_STRUCT(Book, (), (booking))

struct SetStatus {
  static constexpr std::string_view tag = "set_status";
  static constexpr std::string_view json_name = "SetStatus";
  std::string id;  // the booking
  std::string status;
  bool operator==(const SetStatus&) const = default;
};
BOOST_DESCRIBE_STRUCT(SetStatus, (), (id, status))

// Which of a patient's rows a consent's subject id names: a visit and a
// person are numbered alike, so the number alone does not say.
enum class ConsentSubject { Visit, Person };
BOOST_DESCRIBE_ENUM(ConsentSubject, Visit, Person)

struct RecordConsent {
  static constexpr std::string_view tag = "record_consent";
  static constexpr std::string_view json_name = "RecordConsent";
  std::string phone;
  std::optional<std::string> subject_id;       // the patient, when the desk knows it
  std::optional<ConsentSubject> subject_kind;  // which row subject_id names, when the desk says
  bool operator==(const RecordConsent&) const = default;
};
BOOST_DESCRIBE_STRUCT(RecordConsent, (), (phone, subject_id, subject_kind))

struct SendConfirmation {
  static constexpr std::string_view tag = "send_confirmation";
  static constexpr std::string_view json_name = "SendConfirmation";
  std::string appointment_id;
  bool operator==(const SendConfirmation&) const = default;
};
BOOST_DESCRIBE_STRUCT(SendConfirmation, (), (appointment_id))

struct Reply {
  static constexpr std::string_view tag = "reply";
  static constexpr std::string_view json_name = "Reply";
  std::string conversation_id;
  std::string text;
  bool operator==(const Reply&) const = default;
};
BOOST_DESCRIBE_STRUCT(Reply, (), (conversation_id, text))

struct MarkRead {
  static constexpr std::string_view tag = "mark_read";
  static constexpr std::string_view json_name = "MarkRead";
  std::string conversation_id;
  bool operator==(const MarkRead&) const = default;
};
BOOST_DESCRIBE_STRUCT(MarkRead, (), (conversation_id))

struct SendReport {
  static constexpr std::string_view tag = "send_report";
  static constexpr std::string_view json_name = "SendReport";
  std::string conversation_id;
  std::string slip_number;  // the visit whose report is sent
  bool operator==(const SendReport&) const = default;
};
BOOST_DESCRIBE_STRUCT(SendReport, (), (conversation_id, slip_number))

struct OptOut {
  static constexpr std::string_view tag = "opt_out";
  static constexpr std::string_view json_name = "OptOut";
  std::string conversation_id;
  bool operator==(const OptOut&) const = default;
};
BOOST_DESCRIBE_STRUCT(OptOut, (), (conversation_id))

}  // namespace front_command

// The tag "front_command" names the variant by wire name or by its number in this list.
struct FrontCommand : std::variant<front_command::Book, front_command::SetStatus, front_command::RecordConsent,
                                   front_command::SendConfirmation, front_command::Reply, front_command::MarkRead,
                                   front_command::SendReport, front_command::OptOut> {
  using variant::variant;
  static constexpr std::string_view json_name = "FrontCommand";
  static constexpr std::string_view json_tag = "front_command";
};

}  // namespace zizo::api::desk::front
