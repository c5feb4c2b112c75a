#pragma once
// DeskQuery: what the front desk reads of one visit (the member "desk" of a
// desk query). Members that a variant does not know are skipped.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <string_view>
#include <variant>

namespace zizo::api::desk::referrers {

namespace desk_query {

struct Slip {
  static constexpr std::string_view tag = "slip";
  static constexpr std::string_view json_name = "Slip";
  std::int64_t visit_id = 0;
  bool operator==(const Slip&) const = default;
};
BOOST_DESCRIBE_STRUCT(Slip, (), (visit_id))

}  // namespace desk_query

struct DeskQuery : std::variant<desk_query::Slip> {
  using variant::variant;
  static constexpr std::string_view json_name = "DeskQuery";
  static constexpr std::string_view json_tag = "desk_query";
};

}  // namespace zizo::api::desk::referrers
