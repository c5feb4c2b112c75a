#pragma once
// Reading one text member of a JSON answer in a test's expectation.

#include "zizo/api/json/document.hpp"

#include <string>
#include <string_view>

namespace zizo::testing {

// The text member `name` of a JSON answer, or a marker that says why there is
// none, so that a failed expectation shows what came back.
inline std::string text_member(const std::string& body, std::string_view name) {
  auto value = api::json::parse(body);
  if (!value) return "<not JSON>";
  const auto* found = value->find(name);
  const auto* text = found ? found->get_if<std::string>() : nullptr;
  return text ? *text : "<" + std::string(name) + " missing>";
}

}  // namespace zizo::testing
