#include "zizo/server/auth/routes.hpp"

#include "handlers.hpp"
#include "zizo/server/auth/account_changes.hpp"
#include "zizo/server/auth/area.hpp"
#include "zizo/server/auth/stations.hpp"

namespace zizo::server::auth {
namespace {

// An auth handler with the service bound in, as the road takes it.
template <class Body, class Answer>
auto with_service(std::shared_ptr<const Service> service,
                  Reply<Answer> (*handler)(const Service&, db::Tx&, const Body&, const http::Request&)) {
  return [service = std::move(service), handler](db::Tx& tx, const Body& body, const http::Request& request) {
    return handler(*service, tx, body, request);
  };
}

// A route's prepare step with the service and the pool bound in.
template <class Body>
std::function<std::expected<void, HttpError>(Body&, const http::Request&)> prepare_with_service(
    std::shared_ptr<const Service> service, std::shared_ptr<db::Pool> pool,
    std::expected<void, HttpError> (*step)(const Service&, db::Pool&, Body&, const http::Request&)) {
  return [service = std::move(service), pool = std::move(pool), step](Body& body, const http::Request& request) {
    return step(*service, *pool, body, request);
  };
}

// Where no program provided stations: the body is read as on a workstation,
// then refused before any token is looked at.
template <class Body>
Reply<Json> no_stations(const Service&, db::Tx&, const Body&, const http::Request&) {
  return std::unexpected(stations_elsewhere());
}

// Where the cloud keeps the accounts, a route that makes an account or acts
// on any account (not one person's own, bounded to the clinic) is refused
// before anything is hashed or read: it is the cloud's.
template <class Body>
Reply<Json> kept_at_cloud(const Service& service, db::Tx&, const Body&, const http::Request&) {
  return std::unexpected(accounts_kept_at_cloud(service));
}

}  // namespace

http::Router routes(std::shared_ptr<const AppState> state) {
  auto service = std::make_shared<const Service>(Service::of(*state));
  const auto auth = AuthArea::of(*state);
  auto open = [&](auto handler) { return auth.serve(auth_job<Anyone>(with_service(service, handler))); };
  // The gate checks the token's signature and role itself; a header alone
  // never makes a service-role caller.
  auto admin = [&](auto handler) { return auth.serve(auth_job<ServiceRole>(with_service(service, handler))); };

  // A route that checks or hashes a password does so before its transaction opens.
  auto preparing = [&]<class Gate>(Gate, auto handler, auto prepare) {
    return auth.serve(
        auth_job<Gate>(with_service(service, handler), prepare_with_service(service, state->pool, prepare)));
  };

  http::Router routes;
  routes.route("/token", {"POST"}, preparing(Anyone{}, issue_token, prepare_token));
  routes.route("/user", {"GET"}, open(get_user));
  routes.route("/user", {"PUT"}, preparing(Anyone{}, update_user, prepare_update_user));
  routes.route("/logout", {"POST"}, open(logout));
  if (state->accounts)
    routes.route("/signup", {"POST"}, open(kept_at_cloud<NewPasswordBody>));
  else
    routes.route("/signup", {"POST"}, preparing(Anyone{}, sign_up, prepare_sign_up));
  routes.route("/otp", {"POST"}, open(send_sign_in));
  routes.route("/magiclink", {"POST"}, open(send_sign_in));
  routes.route("/verify", {"GET"}, verify_redirect_route(service, open(verify_redirect)));
  routes.route("/verify", {"POST"}, open(verify_code));
  routes.route("/recover", {"POST"}, open(recover_password));
  routes.route("/admin/users", {"GET"}, admin(list_users));
  routes.route("/admin/users/{id}", {"GET"}, admin(admin_get_user));
  if (state->accounts) {
    routes.route("/admin/users", {"POST"}, admin(kept_at_cloud<NewPasswordBody>));
    routes.route("/admin/users/{id}", {"PUT"}, admin(kept_at_cloud<UserUpdateBody>));
    routes.route("/admin/users/{id}", {"DELETE"}, admin(kept_at_cloud<edge::NoBody>));
    routes.route("/admin/generate_link", {"POST"}, admin(kept_at_cloud<NewPasswordBody>));
  } else {
    routes.route("/admin/users", {"POST"}, preparing(ServiceRole{}, admin_create_user, prepare_admin_create_user));
    routes.route("/admin/users/{id}", {"PUT"}, preparing(ServiceRole{}, admin_update_user, prepare_admin_update_user));
    routes.route("/admin/users/{id}", {"DELETE"}, admin(admin_delete_user));
    routes.route("/admin/generate_link", {"POST"}, preparing(ServiceRole{}, generate_link, prepare_generate_link));
  }
  routes.route("/workspace", {"POST"}, preparing(Anyone{}, create_workspace, prepare_create_workspace));
  routes.route("/invite/lookup", {"POST"}, open(lookup_invitation));
  routes.route("/invite/accept", {"POST"}, preparing(Anyone{}, accept_invitation, prepare_accept_invitation));
  if (state->stations) {
    routes.route("/station/issue", {"POST"}, open(issue_station));
    routes.route("/station/resume", {"POST"}, open(resume_station));
    routes.route("/station/signout", {"POST"}, open(sign_out_station));
  } else {
    routes.route("/station/issue", {"POST"}, open(no_stations<edge::NoBody>));
    routes.route("/station/resume", {"POST"}, open(no_stations<Json>));
    routes.route("/station/signout", {"POST"}, open(no_stations<Json>));
  }
  routes.route("/settings", {"GET"}, auth_settings, http::Mode::Inline);
  routes.route("/health", {"GET"}, auth_health, http::Mode::Inline);
  return routes;
}

}  // namespace zizo::server::auth
