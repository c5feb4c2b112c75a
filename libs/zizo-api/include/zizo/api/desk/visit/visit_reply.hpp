#pragma once
// VisitReply: a visit's balance settled, or its report e-mailed.

#include <boost/describe/class.hpp>

#include <string>
#include <string_view>
#include <variant>

#include "zizo/api/rules/money.hpp"

namespace zizo::api::desk::visit {

namespace visit_reply {

// `status` is the handler's text, not a registration's three-word standing.
struct Settled {
  static constexpr std::string_view tag = "settled";
  rules::Kobo paid = 0;
  std::string status;
  std::string method;
};
BOOST_DESCRIBE_STRUCT(Settled, (), (paid, status, method))

struct Emailed {
  static constexpr std::string_view tag = "emailed";
  std::string to;  // where the report went
};
BOOST_DESCRIBE_STRUCT(Emailed, (), (to))

}  // namespace visit_reply

struct VisitReply : std::variant<visit_reply::Settled, visit_reply::Emailed> {
  using variant::variant;
  static constexpr std::string_view json_tag = "visit_reply";
};

}  // namespace zizo::api::desk::visit
