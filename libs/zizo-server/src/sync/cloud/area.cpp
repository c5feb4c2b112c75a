/*
 * Puts sync jobs on the shared road of `edge`, which gets from this area who is calling, how the
 * transaction begins and how a failure is answered. A job's caller type picks the check: a paired
 * workstation is looked up in the database, a signed-in person is read from the request's headers
 * with the signing secret. Either way the job runs in a service transaction.
 */
#include "zizo/server/sync/cloud/area.hpp"

#include "zizo/server/edge/road.hpp"
#include "zizo/server/state.hpp"
#include "zizo/server/sync/cloud/refusal.hpp"

namespace zizo::server::sync::cloud {

SyncArea::SyncArea(std::string signing_secret, std::shared_ptr<db::Pool> pool,
                   std::shared_ptr<const ClinicRequestCounter> counter)
    : signing_secret_(std::move(signing_secret)), pool_(std::move(pool)), counter_(std::move(counter)) {}

SyncArea SyncArea::of(const AppState& state) {
  return SyncArea(state.signing_secret, state.pool, state.clinic_requests);
}

// Neither the caller nor the flag changes how the transaction begins, so confining the work to a
// clinic is up to the job's statements.
template <class Who>
std::expected<db::Tx, db::DbError> SyncArea::begin(const Who&, bool) const {
  return begin_service(*pool_, db::Start::WithFirstStatement);
}

template <class Who>
http::Response SyncArea::commit_failed(const db::DbError& error, const Who&) const {
  return internal_error(error).into_response();
}

http::Handler SyncArea::serve(edge::Job<PairedWorkstation, HttpError> job) const {
  return edge::on_road(*this, std::move(job));
}

http::Handler SyncArea::serve(edge::Job<Caller, HttpError> job) const { return edge::on_road(*this, std::move(job)); }

std::expected<PairedWorkstation, http::Response> SyncArea::who(const http::Request& request,
                                                               std::type_identity<PairedWorkstation>) const {
  // The gate uses a transaction of its own, apart from the one `begin` opens for the job, so a job
  // that fails does not undo it.
  auto workstation = paired_workstation(*pool_, counter_.get(), request.headers);
  if (!workstation) return std::unexpected(workstation.error().into_response());
  return std::move(*workstation);
}

std::expected<Caller, http::Response> SyncArea::who(const http::Request& request, std::type_identity<Caller>) const {
  auto caller = api_caller(signing_secret_, request.headers);
  if (!caller) return std::unexpected(caller.error().into_response());
  // A job can rely on a signed-in person with a subject, but not on administrator's rights, which
  // are not looked at here.
  if (caller->role != "authenticated" || !claim_sub(*caller))
    return std::unexpected(sync_refusal(401, "Sign in as the clinic's administrator").into_response());
  return std::move(*caller);
}

http::Response SyncArea::refused(const HttpError& error) const { return error.into_response(); }

http::Response SyncArea::begin_failed(const db::DbError& error) const { return internal_error(error).into_response(); }

http::Response SyncArea::internal() const { return HttpError(500, "ZIZO500", "Server error").into_response(); }

}  // namespace zizo::server::sync::cloud

// The job of every typed sync route of a paired workstation, made here once
// (a signed-in person's is edge/road.cpp's, the gateway's too).
template zizo::server::edge::Job<zizo::server::sync::cloud::PairedWorkstation, zizo::server::HttpError>
    zizo::server::edge::job(
        zizo::server::edge::Steps<zizo::server::sync::cloud::PairedWorkstation, zizo::server::HttpError>);
