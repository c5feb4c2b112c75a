#pragma once
// Times in the records reads: the check of a timestamp a desk sends before the
// database casts it, and the SQL that writes a stored time as the answers
// carry it.

#include "zizo/server/api_error.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace zizo::server::desk::records {

// An RFC 3339 date-time: "2025-01-31T08:00:00Z", "2025-01-31 09:00:00.5+01:00";
// "T", "t" or a space between date and time, seconds required (60 allowed as
// a leap second), an optional fraction, then "Z", "z" or an offset of at most
// 23:59. A date alone, or a time without its offset, is not one.
bool is_timestamp(std::string_view text);

// Internal "since is not a timestamp" when `since` is not one, before the
// database sees it.
std::expected<void, ApiError> check_since(std::string_view since);

// The SQL expression writing the timestamptz `column` in UTC with
// milliseconds and "Z" ("2025-01-31T07:59:00.000Z"). `column` is a fixed name
// of the statement, never input.
std::string utc_text(std::string_view column);

}  // namespace zizo::server::desk::records
