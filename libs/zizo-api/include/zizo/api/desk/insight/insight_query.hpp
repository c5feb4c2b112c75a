#pragma once
// InsightQuery: the administrator's management reads (the member "insight" of
// a desk query). Members a variant does not know are skipped.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <string_view>
#include <variant>

namespace zizo::api::desk::insight {

namespace insight_query {

struct Today {
  static constexpr std::string_view tag = "today";
  static constexpr std::string_view json_name = "Today";
  bool operator==(const Today&) const = default;
};
BOOST_DESCRIBE_STRUCT(Today, (), ())

struct Performance {
  static constexpr std::string_view tag = "performance";
  static constexpr std::string_view json_name = "Performance";
  bool operator==(const Performance&) const = default;
};
BOOST_DESCRIBE_STRUCT(Performance, (), ())

// The money received from `from_ms` (included) to `to_ms` (excluded),
// milliseconds since 1970.
struct Reconciliation {
  static constexpr std::string_view tag = "reconciliation";
  static constexpr std::string_view json_name = "Reconciliation";
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;
  bool operator==(const Reconciliation&) const = default;
};
BOOST_DESCRIBE_STRUCT(Reconciliation, (), (from_ms, to_ms))

struct CommissionAgeing {
  static constexpr std::string_view tag = "commission_ageing";
  static constexpr std::string_view json_name = "CommissionAgeing";
  bool operator==(const CommissionAgeing&) const = default;
};
BOOST_DESCRIBE_STRUCT(CommissionAgeing, (), ())

}  // namespace insight_query

struct InsightQuery : std::variant<insight_query::Today, insight_query::Performance, insight_query::Reconciliation,
                                   insight_query::CommissionAgeing> {
  using variant::variant;
  static constexpr std::string_view json_name = "InsightQuery";
  static constexpr std::string_view json_tag = "insight_query";
};

}  // namespace zizo::api::desk::insight
