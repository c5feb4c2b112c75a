#pragma once
// The control centre's area on the request road (edge/road.hpp). Who asks is
// the operator of a live confirmed session (control::check; SignedOut
// otherwise), with the address the request comes from; their call runs in
// begin_control's transaction, in the service role. Every refusal is an
// ApiError with its status (403 NotAllowed, 401 SignedOut, 500 Internal, 422
// the rest); a database failure of the road is logged ("control: ...") and
// answered Internal without its text.

#include "caller.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/edge/job.hpp"
#include "zizo/server/http/router.hpp"

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace zizo::server {
struct AppState;
}

namespace zizo::server::control {

class ControlArea {
 public:
  using Error = ApiError;

  explicit ControlArea(std::shared_ptr<const AppState> state);

  // A route on the control centre's road.
  http::Handler serve(edge::Job<ControlCaller, ApiError> job) const;

  bool caller_first() const { return false; }
  std::expected<ControlCaller, http::Response> who(const http::Request& request,
                                                   std::type_identity<ControlCaller>) const;
  std::expected<db::Tx, db::DbError> begin(const ControlCaller& caller, bool one_snapshot) const;
  http::Response refused(const ApiError& error) const;
  http::Response begin_failed(const db::DbError& error) const;
  http::Response commit_failed(const db::DbError& error, const ControlCaller& caller) const;
  http::Response internal() const;

 private:
  std::shared_ptr<const AppState> state_;
};

// The address a control request comes from, as sessions and audit rows keep
// it: the client behind the trusted proxies (http::client_address).
std::optional<std::string> client_address(const AppState& state, const http::Request& request);

}  // namespace zizo::server::control
