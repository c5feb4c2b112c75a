#include "zizo/server/auth/stations.hpp"

namespace zizo::server::auth {

std::expected<void, HttpError> forget_user_stations(db::Tx& tx, std::string_view user_id) {
  auto forgotten =
      tx.query("delete from auth.zizo_station_sessions where user_id = $1", db::uuid(std::string(user_id)));
  if (!forgotten) return std::unexpected(internal_error(forgotten.error()));
  return {};
}

}  // namespace zizo::server::auth
