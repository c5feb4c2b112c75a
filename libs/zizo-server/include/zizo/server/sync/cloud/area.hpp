#pragma once
// The cloud sync service's area on the request road (edge/road.hpp). A sync
// handler is a plain function of its service-role transaction, who passed the
// route's gate and its body:
//
//   std::expected<Reserved, HttpError> reserve(db::Tx& tx, const PairedWorkstation& ws, const Reserve& body);
//   SyncJob reserve_job() { return sync_job(reserve); }  // beside it, in reserve.cpp
//   routes.route("/reserve", {"POST"}, sync.serve(reserve_job()));
//
// The road: the body (or edge::WithQuery<...>) is read first and refused in
// plain text as the hosted convention's reader does (415, 400 "Failed to parse
// the request body as JSON: ...", 422 "Failed to deserialize the JSON body into
// the target type: ...", 400 "Failed to deserialize query string: ...";
// edge/wire.hpp), whatever the headers; then the gate the handler's caller
// names: a paired workstation (its versions and token, counted for its
// clinic), or, for pairing, a signed-in person (a refused token is 401
// "PGRST301", no person 401 "ZIZO-SYNC-401" "Sign in as the clinic's
// administrator"; whether they are their clinic's administrator is the
// handler's to find in its transaction); then a service-role transaction
// (begin_service). Errors are the general body {code, details, hint, message}
// with the codes "ZIZO-SYNC-{status}" (sync_refusal); a database failure is logged and
// answered 500 "ZIZO500" "Server error". A route whose requests need slow work
// (bcrypt) passes `prepare` and reads a WithReady: given the gate's pass, the
// request and the HTTP request, it gives std::expected<void, HttpError> and
// fills the request's `ready`, after the gate and before the transaction, with
// no connection held.

#include "zizo/server/caller.hpp"
#include "zizo/server/clinic_requests.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/server/edge/job.hpp"
#include "zizo/server/edge/wire.hpp"
#include "zizo/server/http/router.hpp"
#include "zizo/server/http_error.hpp"
#include "zizo/server/sync/cloud/gate.hpp"

#include <functional>
#include <memory>
#include <string>
#include <type_traits>

namespace zizo::server {
struct AppState;
}

namespace zizo::server::sync::cloud {

class SyncArea {
 public:
  using Error = HttpError;

  // `counter`: where the workstations' requests are counted per clinic; none
  // where nothing is.
  SyncArea(std::string signing_secret, std::shared_ptr<db::Pool> pool,
           std::shared_ptr<const ClinicRequestCounter> counter = nullptr);
  static SyncArea of(const AppState& state);

  // A route on the sync service's road, behind the gate of its caller.
  http::Handler serve(edge::Job<PairedWorkstation, HttpError> job) const;
  http::Handler serve(edge::Job<Caller, HttpError> job) const;

  bool caller_first() const { return false; }
  std::expected<PairedWorkstation, http::Response> who(const http::Request& request,
                                                       std::type_identity<PairedWorkstation>) const;
  std::expected<Caller, http::Response> who(const http::Request& request, std::type_identity<Caller>) const;
  template <class Who>
  std::expected<db::Tx, db::DbError> begin(const Who& who, bool one_snapshot) const;
  http::Response refused(const HttpError& error) const;
  http::Response begin_failed(const db::DbError& error) const;
  template <class Who>
  http::Response commit_failed(const db::DbError& error, const Who& who) const;
  http::Response internal() const;

 private:
  std::string signing_secret_;
  std::shared_ptr<db::Pool> pool_;
  std::shared_ptr<const ClinicRequestCounter> counter_;
};

// A typed sync route: std::expected<Answer, HttpError> handler(db::Tx&, const
// Who&, const Body&), Who a PairedWorkstation or (pairing) a Caller, and the
// route's prepare step where it has one.
template <class Handler, class Prepare = edge::NoPrepare>
edge::Job<edge::HandlerArg<Handler, 1>, HttpError> sync_job(Handler handler, Prepare prepare = {}) {
  static_assert(edge::kAnswersOr<Handler, HttpError>,
                "a sync handler is std::expected<Answer, HttpError> f(db::Tx&, const Who&, const Body&)");
  return edge::typed_job<HttpError, edge::hosted_read<edge::HandlerArg<Handler, 2>>>(std::move(handler),
                                                                                    std::move(prepare));
}

}  // namespace zizo::server::sync::cloud
