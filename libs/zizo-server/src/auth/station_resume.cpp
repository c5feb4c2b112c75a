// POST /auth/v1/station/resume: a remembered desk trades its station token for
// a session and a new token; the old one dies.
#include "handlers.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/server/auth/body.hpp"
#include "zizo/server/auth/sessions.hpp"
#include "zizo/server/auth/stations.hpp"
#include "zizo/server/auth/users.hpp"
#include "zizo/server/tokens.hpp"

#include <boost/describe.hpp>

namespace zizo::server::auth {
namespace {

struct RotatedStation {
  std::string user_id;
};
BOOST_DESCRIBE_STRUCT(RotatedStation, (), (user_id))

// A refusal that keeps what was written: the desk of a person gone or banned
// forgets them for good.
http::Response committed_refusal(HttpError error) { return auth_error_response(std::unexpected(std::move(error))); }

}  // namespace

Reply<http::Response> resume_station(const Service& service, db::Tx& tx, const Json& body, const http::Request&) {
  auto presented = station_token_from_body(body);
  if (!presented) return std::unexpected(std::move(presented.error()));
  if (auto purged = purge_idle_stations(tx); !purged) return std::unexpected(std::move(purged.error()));

  // One conditional update on the key: of two resumes of one token, the second
  // waits for the first and then finds nothing.
  std::string replacement = tokens::random_hex(kStationTokenBytes);
  auto rotated = tx.one_or_none<RotatedStation>(
      "update auth.zizo_station_sessions set token_hash = $2, last_used_at = now() "
      "where token_hash = $1 and last_used_at >= now() - make_interval(days => $3) returning user_id::text as user_id",
      tokens::sha256_hex(*presented), tokens::sha256_hex(replacement), kStationIdleDays);
  if (!rotated) return std::unexpected(internal_error(rotated.error()));
  if (!*rotated) return std::unexpected(station_token_invalid());

  auto user = find_user(tx, UserKey::Id, (*rotated)->user_id);
  if (!user) return std::unexpected(std::move(user.error()));
  if (!*user || (*user)->banned) {
    if (auto forgotten = forget_station(tx, replacement); !forgotten)
      return std::unexpected(std::move(forgotten.error()));
    return committed_refusal(*user ? HttpError(403, "user_banned", "User is banned") : station_token_invalid());
  }
  auto session = open_session(tx, service, **user, "station");
  if (!session) return std::unexpected(std::move(session.error()));
  set_json_member(*session, "station_token", replacement);
  return http::json_response(200, api::json::to_json(*session));
}

}  // namespace zizo::server::auth
