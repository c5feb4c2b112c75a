#pragma once
// The caller as the desk areas name them in their rows and audit entries.

#include "zizo/server/api_error.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/desk/audit_entry.hpp"

#include <expected>
#include <string>

namespace zizo::server::desk {

// `user_id` with the caller's clinic and tidied name, read under the caller's
// role; NotAllowed without a clinic.
std::expected<AuditActor, ApiError> audit_actor(db::Tx& tx, std::string user_id);

}  // namespace zizo::server::desk
