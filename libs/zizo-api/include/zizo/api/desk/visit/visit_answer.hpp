#pragma once
// VisitAnswer: a visit's result document, or the payment methods a later
// payment of a visit may use.

#include <boost/describe/class.hpp>

#include <string_view>
#include <variant>
#include <vector>

#include "zizo/api/desk/visit/result_document.hpp"
#include "zizo/api/rules/payment_settings.hpp"

namespace zizo::api::desk::visit {

namespace visit_answer {

struct ResultDocument {
  static constexpr std::string_view tag = "result_document";
  visit::ResultDocument document;
};
BOOST_DESCRIBE_STRUCT(ResultDocument, (), (document))

struct PaymentMethods {
  static constexpr std::string_view tag = "payment_methods";
  std::vector<rules::PaymentMethod> methods;
};
BOOST_DESCRIBE_STRUCT(PaymentMethods, (), (methods))

}  // namespace visit_answer

struct VisitAnswer : std::variant<visit_answer::ResultDocument, visit_answer::PaymentMethods> {
  using variant::variant;
  static constexpr std::string_view json_tag = "visit_answer";
};

}  // namespace zizo::api::desk::visit
