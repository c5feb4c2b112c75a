/*
 * Gives edge::on_road what it needs to run an auth job: who may ask, how the transaction begins
 * and how a failure is answered. The gate type of the job picks the serve overload and the
 * matching who: Anyone passes without a look at the request, ServiceRole needs a token of that
 * role. Failures go through answer, so they share the auth error form.
 */
#include "zizo/server/auth/area.hpp"

#include "zizo/server/caller.hpp"
#include "zizo/server/edge/road.hpp"
#include "zizo/server/state.hpp"

namespace zizo::server::auth {
namespace {

http::Response answer(HttpError error) { return auth_error_response(std::unexpected(std::move(error))); }

}  // namespace

AuthArea::AuthArea(std::string signing_secret, std::shared_ptr<db::Pool> pool)
    : signing_secret_(std::move(signing_secret)), pool_(std::move(pool)) {}

AuthArea AuthArea::of(const AppState& state) { return AuthArea(state.signing_secret, state.pool); }

http::Handler AuthArea::serve(edge::Job<Anyone, HttpError> job) const { return edge::on_road(*this, std::move(job)); }

http::Handler AuthArea::serve(edge::Job<ServiceRole, HttpError> job) const {
  return edge::on_road(*this, std::move(job));
}

// The type_identity argument carries no data; it selects the overload, since functions cannot be
// overloaded on their return type alone.
std::expected<Anyone, http::Response> AuthArea::who(const http::Request&, std::type_identity<Anyone>) const {
  return Anyone{};
}

std::expected<ServiceRole, http::Response> AuthArea::who(const http::Request& request,
                                                         std::type_identity<ServiceRole>) const {
  // Whatever is wrong with the token, the administration routes say only this.
  auto caller = api_caller(signing_secret_, request.headers);
  // The caller is tested before its role is read, as there is no role to read when the token was
  // not accepted.
  if (!caller || caller->role != "service_role")
    return std::unexpected(answer(HttpError(403, "not_admin", "User not allowed")));
  return ServiceRole{};
}

// Both arguments are ignored: an Anyone job and a ServiceRole job get the same kind of service
// transaction, so the difference between the gates lies in who, not in the database role.
std::expected<db::Tx, db::DbError> AuthArea::begin(const Asker&, bool) const {
  return begin_service(*pool_, db::Start::WithFirstStatement);
}

http::Response AuthArea::refused(const HttpError& error) const { return answer(error); }

http::Response AuthArea::begin_failed(const db::DbError& error) const { return answer(internal_error(error)); }

http::Response AuthArea::commit_failed(const db::DbError& error, const Asker&) const {
  return answer(internal_error(error));
}

http::Response AuthArea::internal() const { return answer(HttpError(500, "ZIZO500", "Server error")); }

}  // namespace zizo::server::auth

// The job of every typed auth route, made here once for each gate.
template zizo::server::edge::Job<zizo::server::auth::Anyone, zizo::server::HttpError> zizo::server::edge::job(
    zizo::server::edge::Steps<zizo::server::auth::Anyone, zizo::server::HttpError>);
// Pairs with the ServiceRole overload of serve, as the instantiation before it pairs with the
// Anyone one.
template zizo::server::edge::Job<zizo::server::auth::ServiceRole, zizo::server::HttpError> zizo::server::edge::job(
    zizo::server::edge::Steps<zizo::server::auth::ServiceRole, zizo::server::HttpError>);
