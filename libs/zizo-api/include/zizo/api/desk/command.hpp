#pragma once
// Command: the body of POST /api/v1/command. The member "command" names one of
// thirteen variants; the variant's members stand beside it. Each variant refuses
// members it does not know.

#include "zizo/api/desk/desk_command.hpp"
#include "zizo/api/json/error.hpp"
#include "zizo/api/json/value.hpp"

#include <boost/describe.hpp>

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

// The families below are carried out by their own areas, which read the member's
// value with their own request types.
#define ZIZO_DESK_FAMILY_VARIANT(Type, wire, member)     \
  struct Type {                                          \
    static constexpr std::string_view tag = wire;        \
    static constexpr std::string_view json_name = #Type; \
    json::Value member;                                  \
    bool operator==(const Type&) const = default;        \
  };                                                     \
  BOOST_DESCRIBE_STRUCT(Type, (), (member))

ZIZO_DESK_FAMILY_VARIANT(Register, "register", registration)
ZIZO_DESK_FAMILY_VARIANT(Wallet, "wallet", wallet)
ZIZO_DESK_FAMILY_VARIANT(Visit, "visit", visit)
ZIZO_DESK_FAMILY_VARIANT(Bench, "bench", bench)
ZIZO_DESK_FAMILY_VARIANT(Insight, "insight", insight)
ZIZO_DESK_FAMILY_VARIANT(Records, "records", records)
ZIZO_DESK_FAMILY_VARIANT(People, "people", people)
ZIZO_DESK_FAMILY_VARIANT(Tariff, "tariff", tariff)
ZIZO_DESK_FAMILY_VARIANT(Front, "front", front)
ZIZO_DESK_FAMILY_VARIANT(Portal, "portal", portal)

#undef ZIZO_DESK_FAMILY_VARIANT

struct Desk {
  static constexpr std::string_view tag = "desk";
  static constexpr std::string_view json_name = "Desk";
  DeskCommand desk;
  bool operator==(const Desk&) const = default;
};
BOOST_DESCRIBE_STRUCT(Desk, (), (desk))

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

}  // namespace command

// The order is the wire order: a variant's number is its place here. A new variant
// is a struct in `command` and its place in this list; the dispatcher's std::visit
// then asks for its handler.
struct Command : std::variant<command::Register, command::Wallet, command::Visit, command::Desk, command::Bench,
                              command::Insight, command::Records, command::People, command::Tariff, command::Front,
                              command::Portal, command::Help, command::Report> {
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
