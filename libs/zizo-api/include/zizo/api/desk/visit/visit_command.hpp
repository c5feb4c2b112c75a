#pragma once
// VisitCommand: what a desk does to a visit after its registration (the
// member "visit" of a desk command): take what is still owed, or e-mail the
// patient a link to the released results. Members that a variant does not
// know are skipped.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "zizo/api/rules/registration_check.hpp"

namespace zizo::api::desk::visit {

namespace visit_command {

struct SettleBalance {
  static constexpr std::string_view tag = "settle_balance";
  static constexpr std::string_view json_name = "SettleBalance";
  std::int64_t visit_id = 0;
  std::vector<rules::Tender> tenders;  // the payments taken now
  bool operator==(const SettleBalance&) const = default;
};
BOOST_DESCRIBE_STRUCT(SettleBalance, (), (visit_id, tenders))

struct EmailReport {
  static constexpr std::string_view tag = "email_report";
  static constexpr std::string_view json_name = "EmailReport";
  std::int64_t visit_id = 0;
  bool operator==(const EmailReport&) const = default;
};
BOOST_DESCRIBE_STRUCT(EmailReport, (), (visit_id))

}  // namespace visit_command

// The tag "visit_command" names the variant by wire name or by its number in this list.
struct VisitCommand : std::variant<visit_command::SettleBalance, visit_command::EmailReport> {
  using variant::variant;
  static constexpr std::string_view json_name = "VisitCommand";
  static constexpr std::string_view json_tag = "visit_command";
};

}  // namespace zizo::api::desk::visit
