#pragma once
// A mail a workstation asks the cloud to send (POST /sync/v1/mail), tagged by
// "kind", and the cloud's answer. A workstation never mails itself: its
// authentication service and the other areas that mail hand a MailJob to the
// relay hook, and the cloud's mail endpoint reads the same form, composes the
// mail and sends it.

#include <boost/describe.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace zizo::api::sync {

namespace mail {
struct Code {
  static constexpr std::string_view tag = "code";
  static constexpr std::string_view json_name = "Code";
  std::string email;
  std::string code;
};
BOOST_DESCRIBE_STRUCT(Code, (), (email, code))

struct Recovery {
  static constexpr std::string_view tag = "recovery";
  static constexpr std::string_view json_name = "Recovery";
  std::string email;
};
BOOST_DESCRIBE_STRUCT(Recovery, (), (email))

struct Invite {
  static constexpr std::string_view tag = "invite";
  static constexpr std::string_view json_name = "Invite";
  std::string id;
  std::string email;
  std::string role;
  std::string token;
};
BOOST_DESCRIBE_STRUCT(Invite, (), (id, email, role, token))

struct Report {
  static constexpr std::string_view tag = "report";
  static constexpr std::string_view json_name = "Report";
  std::int64_t visit_id = 0;
};
BOOST_DESCRIBE_STRUCT(Report, (), (visit_id))

// A patient portal sign-in code for an address that a visit carries (the
// address trimmed and lower-cased); the cloud sends it as the portal's code mail.
struct PortalCode {
  static constexpr std::string_view tag = "portal_code";
  static constexpr std::string_view json_name = "PortalCode";
  std::string email;
  std::string code;
};
BOOST_DESCRIBE_STRUCT(PortalCode, (), (email, code))
}  // namespace mail

struct MailJob : std::variant<mail::Code, mail::Recovery, mail::Invite, mail::Report, mail::PortalCode> {
  using variant::variant;
  static constexpr std::string_view json_name = "MailJob";
  static constexpr std::string_view json_tag = "kind";
};

// The cloud's answer to a mail it took.
struct MailSent {
  static constexpr std::string_view json_name = "MailSent";
  bool sent = false;
};
BOOST_DESCRIBE_STRUCT(MailSent, (), (sent))

}  // namespace zizo::api::sync
