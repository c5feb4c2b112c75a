#pragma once
// PortalCommand: the patient portal's actions (the member "portal" of a desk
// command): an e-mailed sign-in code asked for and proved, a visit unlocked or
// looked for by its slip, a result link opened, a WhatsApp sign-in started.
// Texts are taken as sent; the handler judges them. Members that a variant does
// not know are skipped.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zizo::api::desk::portal {

namespace portal_command {

struct SendCode {
  static constexpr std::string_view tag = "send_code";
  static constexpr std::string_view json_name = "SendCode";
  std::string email;
  bool operator==(const SendCode&) const = default;
};
BOOST_DESCRIBE_STRUCT(SendCode, (), (email))

struct VerifyCode {
  static constexpr std::string_view tag = "verify_code";
  static constexpr std::string_view json_name = "VerifyCode";
  std::string email;
  std::string code;   // as the patient typed it from the mail
  std::string state;  // the code challenge, as the code_sent reply named it
  bool operator==(const VerifyCode&) const = default;
};
BOOST_DESCRIBE_STRUCT(VerifyCode, (), (email, code, state))

struct Unlock {
  static constexpr std::string_view tag = "unlock";
  static constexpr std::string_view json_name = "Unlock";
  std::string token;
  std::int64_t visit_id = 0;
  std::string slip;  // the proof that the visit is the patient's
  bool operator==(const Unlock&) const = default;
};
BOOST_DESCRIBE_STRUCT(Unlock, (), (token, visit_id, slip))

struct Find {
  static constexpr std::string_view tag = "find";
  static constexpr std::string_view json_name = "Find";
  std::string token;
  std::string slip;
  std::string surname;
  bool operator==(const Find&) const = default;
};
BOOST_DESCRIBE_STRUCT(Find, (), (token, slip, surname))

struct OpenLink {
  static constexpr std::string_view tag = "open_link";
  static constexpr std::string_view json_name = "OpenLink";
  std::string link;                 // the last segment of the link's path
  std::optional<std::string> slip;  // when the link asked for one
  bool operator==(const OpenLink&) const = default;
};
BOOST_DESCRIBE_STRUCT(OpenLink, (), (link, slip))

struct WaStart {
  static constexpr std::string_view tag = "wa_start";
  static constexpr std::string_view json_name = "WaStart";
  std::optional<std::string> device;  // the name the sign-in question shows
  bool operator==(const WaStart&) const = default;
};
BOOST_DESCRIBE_STRUCT(WaStart, (), (device))

}  // namespace portal_command

struct PortalCommand : std::variant<portal_command::SendCode, portal_command::VerifyCode, portal_command::Unlock,
                                    portal_command::Find, portal_command::OpenLink, portal_command::WaStart> {
  using variant::variant;
  static constexpr std::string_view json_name = "PortalCommand";
  static constexpr std::string_view json_tag = "portal_command";
};

}  // namespace zizo::api::desk::portal
