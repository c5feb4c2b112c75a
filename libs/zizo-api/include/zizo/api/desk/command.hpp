#pragma once
// Command: the body of POST /api/v1/command. The member "command" names one of
// thirteen variants; the variant's members stand beside it. Each variant refuses
// members it does not know. The family variants come from the family list
// (families.hpp).

#include "zizo/api/desk/families.hpp"
#include "zizo/api/desk/register/registration.hpp"
#include "zizo/api/json/error.hpp"
#include "zizo/api/json/value.hpp"

#include <boost/describe.hpp>
#include <boost/mp11/algorithm.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zizo::api::desk {

// The clinic's answer to a support-access request; the newest answer decides.
enum class HelpAnswer { Allow, AllowChanges, Decline, End };
BOOST_DESCRIBE_ENUM(HelpAnswer, Allow, AllowChanges, Decline, End)

// A problem report from a desk. Members it does not know are skipped.
struct ReportForm {
  static constexpr std::string_view json_name = "ReportForm";
  std::optional<std::string> code;
  std::string message;
  std::optional<std::string> screen;
  std::optional<std::string> note;
  bool operator==(const ReportForm&) const = default;
};
BOOST_DESCRIBE_STRUCT(ReportForm, (), (code, message, screen, note))

namespace command {

struct Register {
  static constexpr std::string_view tag = "register";
  static constexpr std::string_view json_name = "Register";
  registration::Registration registration;
  bool operator==(const Register&) const = default;
};
BOOST_DESCRIBE_STRUCT(Register, (), (registration))

struct Help {
  static constexpr std::string_view tag = "help";
  static constexpr std::string_view json_name = "Help";
  std::string request_id;  // a UUID as text, not checked while reading
  HelpAnswer answer = HelpAnswer::Allow;
  bool operator==(const Help&) const = default;
};
BOOST_DESCRIBE_STRUCT(Help, (), (request_id, answer))

struct Report {
  static constexpr std::string_view tag = "report";
  static constexpr std::string_view json_name = "Report";
  ReportForm report;
  bool operator==(const Report&) const = default;
};
BOOST_DESCRIBE_STRUCT(Report, (), (report))

using Variants = boost::mp11::mp_append<std::variant<Register>, boost::mp11::mp_transform<FamilyCommand, Families>,
                                        std::variant<Help, Report>>;

}  // namespace command

// The order is the wire order: a variant's number is its place here.
struct Command : command::Variants {
  using variant::variant;
  static constexpr std::string_view json_name = "Command";
  static constexpr std::string_view json_tag = "command";
  static constexpr bool json_deny_unknown = true;
};

// Reads a request body. Faults of the JSON text and of the envelope end in
// " at line L column C"; faults inside a variant's members carry no position.
std::expected<Command, json::Error> read_command(std::string_view body);

// The compact JSON of a command, the tag first.
std::string command_json(const Command& command);

}  // namespace zizo::api::desk
