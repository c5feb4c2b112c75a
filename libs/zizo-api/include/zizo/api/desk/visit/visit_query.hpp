#pragma once
// VisitQuery: what a desk reads of a visit (the member "visit" of a desk
// query): the payment methods a later payment may use, and a visit's result
// document. Members that a variant does not know are skipped.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <string_view>
#include <variant>

namespace zizo::api::desk::visit {

namespace visit_query {

struct PaymentMethods {
  static constexpr std::string_view tag = "payment_methods";
  static constexpr std::string_view json_name = "PaymentMethods";
  bool operator==(const PaymentMethods&) const = default;
};
BOOST_DESCRIBE_STRUCT(PaymentMethods, (), ())

struct ResultDocument {
  static constexpr std::string_view tag = "result_document";
  static constexpr std::string_view json_name = "ResultDocument";
  std::int64_t visit_id = 0;
  bool operator==(const ResultDocument&) const = default;
};
BOOST_DESCRIBE_STRUCT(ResultDocument, (), (visit_id))

}  // namespace visit_query

// The tag "visit_query" names the variant by wire name or by its number in this list.
struct VisitQuery : std::variant<visit_query::PaymentMethods, visit_query::ResultDocument> {
  using variant::variant;
  static constexpr std::string_view json_name = "VisitQuery";
  static constexpr std::string_view json_tag = "visit_query";
};

}  // namespace zizo::api::desk::visit
