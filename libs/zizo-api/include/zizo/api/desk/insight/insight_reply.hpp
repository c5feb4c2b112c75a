/*
 * Answers a saved plan with a reply that has no data, so the tag alone tells the desk that the
 * command succeeded.
 */
#pragma once
// InsightReply: a performance commission plan saved.

#include <boost/describe/class.hpp>

#include <string_view>
#include <variant>

namespace zizo::api::desk::insight {

namespace insight_reply {

struct CommissionSaved {
  static constexpr std::string_view tag = "commission_saved";
};
BOOST_DESCRIBE_STRUCT(CommissionSaved, (), ())

}  // namespace insight_reply

// With a single alternative, a default-built reply already means commission_saved.
struct InsightReply : std::variant<insight_reply::CommissionSaved> {
  using variant::variant;
  static constexpr std::string_view json_tag = "insight_reply";
};

}  // namespace zizo::api::desk::insight
