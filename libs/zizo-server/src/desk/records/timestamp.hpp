#pragma once
// Times in the records reads: the check of a `since` a desk sends before the
// database casts it, and the SQL that writes a stored time as the answers
// carry it.

#include "zizo/server/api_error.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace zizo::server::desk::records {

// Internal "since is not a timestamp" when `since` is not an RFC 3339
// date-time (api::is_rfc3339), before the database sees it.
std::expected<void, ApiError> check_since(std::string_view since);

// The SQL expression writing the timestamptz `column` in UTC with
// milliseconds and "Z" ("2025-01-31T07:59:00.000Z"). `column` is a fixed name
// of the statement, never input.
std::string utc_text(std::string_view column);

}  // namespace zizo::server::desk::records
