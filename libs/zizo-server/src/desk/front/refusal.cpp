#include "common.hpp"

#include "zizo/api/time_text.hpp"

namespace zizo::server::desk::front {
namespace {

// A lost connection (class 08) or a row the client could not read is the
// client's own failure; anything else the database server raised.
bool raised_by_database(const db::DbError& error) {
  return !std::string_view(error.sqlstate).starts_with("08") && error.sqlstate != db::kBadResult;
}

}  // namespace

std::string row_time(std::chrono::system_clock::time_point at) { return api::utc_millis_text(at); }

std::string refusal_detail(const db::DbError& error, std::string_view fallback) {
  return raised_by_database(error) ? error.text() : std::string(fallback);
}

}  // namespace zizo::server::desk::front
