/*
 * Reads station tokens out of request bodies and deletes stored desks, either for idleness or by
 * token. Rows are keyed by the token's SHA-256 in hex, so code that stores or looks up a desk has
 * to hash the token the same way. The deletes run in the caller's transaction and last only if it
 * commits.
 */
#include "zizo/server/auth/stations.hpp"

#include "executed.hpp"
#include "zizo/server/auth/body.hpp"
#include "zizo/server/tokens.hpp"

namespace zizo::server::auth {
namespace {

constexpr std::size_t kShortestStationToken = 32;

}  // namespace

HttpError station_token_invalid() {
  return HttpError(401, "station_token_invalid", "This desk no longer remembers you");
}

HttpError stations_elsewhere() { return HttpError(404, "not_found", "Desks are remembered by a workstation only"); }

// A missing member, one that is not a string and one of 31 bytes are refused with the same 401 as
// an unknown token.
std::expected<std::string, HttpError> station_token_from_body(const api::json::Value& body) {
  const auto* given = member(body, "station_token");
  const auto* token = given ? given->get_if<std::string>() : nullptr;
  if (!token || token->size() < kShortestStationToken) return std::unexpected(station_token_invalid());
  return *token;
}

std::expected<void, HttpError> purge_idle_stations(db::Tx& tx) {
  return executed(
      tx.query("delete from auth.zizo_station_sessions where last_used_at < now() - make_interval(days => $1)",
               kStationIdleDays));
}

// A token without a row deletes nothing, which SQL does not count as an error.
std::expected<void, HttpError> forget_station(db::Tx& tx, std::string_view token) {
  return executed(tx.query("delete from auth.zizo_station_sessions where token_hash = $1", tokens::sha256_hex(token)));
}

}  // namespace zizo::server::auth
