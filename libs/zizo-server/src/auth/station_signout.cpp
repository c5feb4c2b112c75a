// POST /auth/v1/station/signout: the desk forgets the person of its token.
// Holding the token is enough; no bearer token is read.
#include "handlers.hpp"

#include "zizo/server/auth/stations.hpp"

namespace zizo::server::auth {

Reply<http::Response> sign_out_station(const Service&, db::Tx& tx, const Json& body, const http::Request&) {
  auto token = station_token_from_body(body);
  if (!token) return std::unexpected(std::move(token.error()));
  if (auto forgotten = forget_station(tx, *token); !forgotten) return std::unexpected(std::move(forgotten.error()));
  return http::empty_response(204);
}

}  // namespace zizo::server::auth
