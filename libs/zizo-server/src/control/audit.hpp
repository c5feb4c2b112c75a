#pragma once
// The control audit: one row per change, written in the change's own
// transaction so the two commit or vanish together.

#include "caller.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/db/transaction.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::control {

struct AuditEntry {
  std::optional<std::string> before;  // JSON text
  std::optional<std::string> after;   // JSON text
  std::string_view action;            // "staff.role"
  std::optional<std::string> organization;
  std::optional<std::string> target;
  std::optional<std::string> reason;
};

// A failed insert is logged and answered Internal, which fails the call.
std::expected<void, ApiError> audit(db::Tx& tx, const ControlCaller& caller, const AuditEntry& entry);

}  // namespace zizo::server::control
