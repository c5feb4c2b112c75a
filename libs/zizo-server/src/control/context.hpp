#pragma once
// What a control action is given besides its call. Every arm is one overload of
// control::run (dispatch.hpp), one per variant of Call it serves:
//
//   std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::Me& call);
//
// The same frame as the desk's: one transaction the endpoint owns, one mapping
// of a failed statement, work that waits for the commit.

#include "caller.hpp"
#include "prepare.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/commit_work.hpp"
#include "zizo/server/db/error.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/state.hpp"

#include <chrono>
#include <functional>

namespace zizo::server::control {

class Context {
 public:
  Context(db::Tx& tx, const ControlCaller& caller, const AppState& state, const Prepared& prepared = kNothingPrepared)
      : tx(tx), caller(caller), config(state.config), state(state), prepared(prepared) {}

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
  void after_commit(std::function<void()> work) { after_commit_.add(std::move(work)); }
  std::function<void()> take_after_commit() { return after_commit_.take(); }

 private:
  CommitWork after_commit_{};
};

}  // namespace zizo::server::control
