#pragma once
// The plain English sentence the audit screen shows for one entry of a
// clinic's audit log: who, what was done, to what, and in parentheses the
// figures that matter ("Ada recorded a payment for Visit 12 (₦1,500, cash,
// receipt R-0042)").

#include <optional>
#include <string>

#include "zizo/api/json/value.hpp"

namespace zizo::api::audit {

// The fields of an audit_log row the sentence uses.
struct AuditEntry {
  std::string action;
  std::string entity_id;
  std::optional<std::string> entity_label;
  std::optional<std::string> actor_name;
  std::optional<std::string> reason;
  std::optional<std::string> reverses_id;
  std::optional<json::Value> before;  // the changed fields as the writer stored them
  std::optional<json::Value> after;
};

std::string audit_sentence(const AuditEntry& entry);

// 1500.5 -> "1,500.5", 2000 -> "2,000", -0.125 -> "-0.125": grouped, at most
// three decimals, no trailing zeros.
std::string audit_number_text(double x);

}  // namespace zizo::api::audit
