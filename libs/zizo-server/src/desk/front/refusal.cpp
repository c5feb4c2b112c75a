/*
 * Writes times as text for rows and words a refusal, with the error's own text if it came from the
 * server and the caller's fallback otherwise.
 */
#include "common.hpp"

#include "zizo/api/time_text.hpp"

namespace zizo::server::desk::front {

std::string row_time(std::chrono::system_clock::time_point at) { return api::utc_millis_text(at); }

std::string refusal_detail(const db::DbError& error, std::string_view fallback) {
  return error.from_server ? error.text() : std::string(fallback);
}

}  // namespace zizo::server::desk::front
