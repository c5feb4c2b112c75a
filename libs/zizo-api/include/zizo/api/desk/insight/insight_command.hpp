#pragma once
// InsightCommand: an administrator sets a staff member's performance
// commission plan (the member "insight" of a desk command). Members a variant
// does not know are skipped; the texts are taken as sent and checked by the
// command.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace zizo::api::desk::insight {

namespace insight_command {

struct SetPerformanceCommission {
  static constexpr std::string_view tag = "set_performance_commission";
  static constexpr std::string_view json_name = "SetPerformanceCommission";
  std::string staff_id;  // the member's profile id, a UUID in any usual form
  std::string kind;      // "none", "flat" or "percentage"
  // Hundredths: of a percent for "percentage" (10000 is 100 %), kobo for
  // "flat"; not used for "none".
  std::int64_t value = 0;
  bool operator==(const SetPerformanceCommission&) const = default;
};
BOOST_DESCRIBE_STRUCT(SetPerformanceCommission, (), (staff_id, kind, value))

}  // namespace insight_command

struct InsightCommand : std::variant<insight_command::SetPerformanceCommission> {
  using variant::variant;
  static constexpr std::string_view json_name = "InsightCommand";
  static constexpr std::string_view json_tag = "insight_command";
};

}  // namespace zizo::api::desk::insight
