/*
 * Both functions work on text alone and run no statement themselves.
 */
#include "timestamp.hpp"

#include "zizo/api/time_text.hpp"

#include <fmt/format.h>

namespace zizo::server::desk::records {

std::expected<void, ApiError> check_since(std::string_view since) {
  if (!api::is_rfc3339(since)) return std::unexpected(ApiError{ErrorCode::Internal, "since is not a timestamp"});
  return {};
}

std::string utc_text(std::string_view column) {
  // T and Z stand in double quotes so that to_char copies them as literals.
  return fmt::format(R"(to_char({} at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'))", column);
}

}  // namespace zizo::server::desk::records
