// POST /auth/v1/station/issue: the desk remembers the bearer token's holder.
#include "handlers.hpp"

#include "zizo/server/auth/sessions.hpp"
#include "zizo/server/auth/stations.hpp"
#include "zizo/server/tokens.hpp"

namespace zizo::server::auth {

// Works in three steps inside the caller's transaction: clear out idle desks, store the new one,
// then trim the person's desks to the limit. A failure at any step returns an error, so no token
// is handed out.
Reply<Json> issue_station(const Service& service, db::Tx& tx, const edge::NoBody&, const http::Request& http) {
  auto bearer = bearer_user(service, http.headers, tx);
  if (!bearer) return std::unexpected(std::move(bearer.error()));
  if (auto purged = purge_idle_stations(tx); !purged) return std::unexpected(std::move(purged.error()));
  std::string token = tokens::random_hex(kStationTokenBytes);
  auto user_id = db::uuid(bearer->user.id);
  // The table gets the token's SHA-256 and not the token, so the reply below is the one place the
  // plain value appears.
  if (auto stored = tx.query("insert into auth.zizo_station_sessions (token_hash, user_id) values ($1, $2)",
                             tokens::sha256_hex(token), user_id);
      !stored)
    return std::unexpected(internal_error(stored.error()));
  // Runs after the insert, so the new desk counts towards kStationsPerPerson; beyond it, the desks
  // with the oldest last_used_at go.
  if (auto kept = tx.query("delete from auth.zizo_station_sessions where user_id = $1 and token_hash not in "
                           "(select token_hash from auth.zizo_station_sessions where user_id = $1 "
                           "order by last_used_at desc limit $2)",
                           user_id, kStationsPerPerson);
      !kept)
    return std::unexpected(internal_error(kept.error()));
  return Json(api::json::Object{{"station_token", token}});
}

}  // namespace zizo::server::auth
