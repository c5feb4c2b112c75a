#pragma once
// What a control action is given besides its call. Every arm is one overload of
// control::run (dispatch.hpp), one per variant of Call it serves:
//
//   std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::Me& call);
//
// The same frame as the desk's: one transaction the road owns, one mapping
// of a failed statement, work that waits for the commit.

#include "caller.hpp"
#include "prepare.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/config.hpp"
#include "zizo/server/db/error.hpp"
#include "zizo/server/db/transaction.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <vector>

namespace zizo::server {
struct AppState;
}

namespace zizo::server::control {

class Context {
 public:
  Context(db::Tx& tx, const ControlCaller& caller, const AppState& state, const Prepared& prepared = kNothingPrepared);

  // The call's transaction in service_role; an action borrows it and never
  // commits it. Its ApiError rolls everything back, batch members included.
  db::Tx& tx;
  const ControlCaller& caller;
  const ServerConfig& config;
  const AppState& state;
  // What the call's slow work made before the transaction opened (prepare.hpp).
  const Prepared& prepared;

  std::chrono::system_clock::time_point now() const { return config.clock(); }

  // A failed statement: logged as "control: {error}", answered Internal.
  static ApiError refused(const db::DbError& error) { return control_internal_error(error); }

  // Work that must follow the commit and never a rollback (a mail); run in the
  // order added.
  void after_commit(std::function<void()> work) {
    after_commit_.push_back([work = std::move(work)]() -> std::expected<void, ApiError> {
      work();
      return {};
    });
  }
  // The same for work the call's answer promises (the reset mail): when it
  // fails, the call is answered with its error, the commit standing. The
  // work after it still runs.
  void after_commit_or_fail(std::function<std::expected<void, ApiError>()> work) {
    after_commit_.push_back(std::move(work));
  }
  // All that was added, as one call giving the first failure; empty when
  // nothing was.
  std::function<std::expected<void, ApiError>()> take_after_commit();

 private:
  std::vector<std::function<std::expected<void, ApiError>()>> after_commit_;
};

}  // namespace zizo::server::control
