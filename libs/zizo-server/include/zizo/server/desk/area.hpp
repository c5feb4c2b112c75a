#pragma once
// The desk's area on the request road (edge/road.hpp). Who asks is a signed-in
// person (role "authenticated" with a `sub`; SignedOut otherwise), counted
// where the program keeps a request counter (the cloud); their transaction runs
// as them (begin_as), in one snapshot where the job asks for it; every
// refusal is an ApiError with its status. Database failures of the road
// itself are logged with their text ("desk: ...") and answered Internal
// without it.
//
// The desk's own routes (the query and the command) have jobs of their own
// (desk/routes.cpp); `desk_job` puts any typed desk handler on the same road:
//
//   std::expected<QueueAnswer, ApiError> read(db::Tx& tx, const Caller& caller, const QueueQuery& query);
//   router.route("/api/v1/query", {"POST"}, desk.serve(desk::desk_job(read)));
//
// Its request is read by the JSON toolkit before any token is looked at; a
// body it refuses is Internal with the reader's message as detail.

#include "zizo/api/json/read.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/clinic_requests.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/server/edge/job.hpp"
#include "zizo/server/edge/wire.hpp"
#include "zizo/server/http/router.hpp"

#include <memory>
#include <string>
#include <type_traits>

namespace zizo::server {
struct AppState;
}

namespace zizo::server::desk {

class DeskArea {
 public:
  using Error = ApiError;

  // `counter`: where the desk's requests are counted; none where nothing is.
  DeskArea(std::string signing_secret, std::shared_ptr<db::Pool> pool,
           std::shared_ptr<const ClinicRequestCounter> counter = nullptr);
  static DeskArea of(const AppState& state);

  // A route on the desk's road.
  http::Handler serve(edge::Job<Caller, ApiError> job) const;

  // A desk request that does not read: Internal with the reader's message;
  // what was wrong and where reaches the desk, and nothing is logged.
  static http::Response body_refused(const api::json::Error& error);

  bool caller_first() const { return false; }
  std::expected<Caller, http::Response> who(const http::Request& request, std::type_identity<Caller>) const;
  std::expected<db::Tx, db::DbError> begin(const Caller& caller, bool one_snapshot) const;
  http::Response refused(const ApiError& error) const;
  http::Response begin_failed(const db::DbError& error) const;
  http::Response commit_failed(const db::DbError& error, const Caller& caller) const;
  http::Response internal() const;

 private:
  std::string signing_secret_;
  std::shared_ptr<db::Pool> pool_;
  std::shared_ptr<const ClinicRequestCounter> counter_;
};

// A desk request read by the JSON toolkit (nothing for NoBody).
template <class Req>
std::expected<Req, http::Response> desk_read(const http::Request& request) {
  if constexpr (std::is_same_v<Req, edge::NoBody>) {
    return edge::NoBody{};
  } else {
    auto read = api::json::read<Req>(request.body);
    if (!read) return std::unexpected(DeskArea::body_refused(read.error()));
    return std::move(*read);
  }
}

// A typed desk route: std::expected<Answer, ApiError> handler(db::Tx&, const
// Caller&, const Request&), its answer written as JSON.
template <class Handler>
edge::Job<Caller, ApiError> desk_job(Handler handler) {
  static_assert(edge::kAnswersOr<Handler, ApiError>,
                "a desk handler is std::expected<Answer, ApiError> f(db::Tx&, const Caller&, const Request&)");
  return edge::typed_job<ApiError, desk_read<edge::HandlerArg<Handler, 2>>>(std::move(handler));
}

}  // namespace zizo::server::desk
