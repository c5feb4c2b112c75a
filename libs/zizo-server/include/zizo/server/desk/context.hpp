#pragma once
// What a desk handler is given besides its request. Every arm is one overload
// of desk::run in its family's folder (src/desk/<family>/), one per variant
// of the family's request:
//
//   std::expected<wallet::Desk, ApiError> run(Context& ctx, const wallet_query::Desk& query);
//
// The dispatcher (src/edge/dispatch.hpp) reaches it through the family's
// variant and wraps what it gives in the variants that carry it.

#include "zizo/api/desk/visit/result_document.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/commit_work.hpp"
#include "zizo/server/config.hpp"
#include "zizo/server/db/error.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/desk/actor.hpp"
#include "zizo/server/desk/prepared.hpp"
#include "zizo/server/http/message.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace zizo::server {
struct AppState;
}

namespace zizo::server::desk {

// A request of a signed-in desk user.
class Context {
 public:
  Context(db::Tx& tx, const Caller& caller, const std::string& user_id, const AppState& state,
          const Prepared& prepared = kNothingPrepared);

  // The request's transaction, under the caller's role and claims. The
  // dispatcher owns it: a handler borrows it and never commits it; its
  // ApiError rolls everything back.
  db::Tx& tx;
  const Caller& caller;
  const std::string& user_id;  // the caller's `sub`
  const ServerConfig& config;
  // The whole state, for the few handlers that need the process's own parts:
  // the e-mail of a visit's results (the mail hold and the outbox). Its pool is
  // never for a handler: a request holds one connection, its transaction's.
  // Only those few include state.hpp, which changes more often than the rest.
  const AppState& state;
  // Set by a command whose reply is too large for memory (the data export):
  // the file whose Base64 the command road streams in place of the reply's
  // empty `data` text (its prefix and suffix are the road's to fill). Nothing
  // reads it after a query.
  std::optional<http::Base64FileBody> data_file{};
  // What the command's prepare step made before the transaction opened (a
  // checked and hashed password); nothing for a query.
  const Prepared& prepared;

  // The caller with their clinic and name, looked up by the first arm that
  // asks and kept for the rest of the request; NotAllowed without a clinic.
  std::expected<Actor, ApiError> actor();

  // The server's clock (ServerConfig::clock), which a test fixes: every time
  // a desk handler writes or counts back from is this one.
  std::chrono::system_clock::time_point now() const { return config.clock(); }

  // A failed statement as the area's `code` answers it (see refusal.hpp).
  static ApiError refused(ErrorCode code, const db::DbError& error);

  // Switches the transaction's role to service_role for the few statements
  // that need it, and back to the caller's. Both are local to the transaction,
  // so they end with it and never reach another request on the same pooled
  // connection; an arm switches right before its first service statement and
  // back right after its last, so its other rows stay under the clinic's
  // row policies.
  std::expected<void, ApiError> as_service_role();
  std::expected<void, ApiError> as_caller();

  // The clinic's name and letterhead; none when the caller's clinic has no row.
  std::expected<std::optional<api::desk::visit::ResultClinic>, ApiError> read_letterhead();

  // Work that belongs to the change and must follow it, never precede it: a
  // command's mail. The command dispatcher runs it once the transaction has
  // committed, never after a rollback; reads leave it empty. Several are run
  // in the order they were added.
  void after_commit(std::function<void()> work) { after_commit_.add(std::move(work)); }
  // What after_commit collected, for the dispatcher.
  std::function<void()> take_after_commit() { return after_commit_.take(); }

 private:
  std::optional<Actor> actor_{};
  CommitWork after_commit_{};
};

// The statements behind Context's switches and letterhead, for the few that
// run on a transaction without a desk Context (the support gate).
std::expected<void, ApiError> as_service_role(db::Tx& tx);
std::expected<void, ApiError> as_caller(db::Tx& tx);
std::expected<std::optional<api::desk::visit::ResultClinic>, ApiError> read_letterhead(db::Tx& tx);
// The same letterhead for a handler that sends it with other reads in one
// round trip: the statement, then its result read.
std::string_view letterhead_statement();
std::expected<std::optional<api::desk::visit::ResultClinic>, ApiError> letterhead_from(const db::Result& result);

// Whether an arm's transaction reads in one snapshot, so that what it reads
// of many tables agrees with itself (the data export): its family says so
// beside the arm, and the command's job tells the road.
template <class Request>
inline constexpr bool kReadsInOneSnapshot = false;

// A request of the patient portal: no desk caller and no transaction of the
// dispatcher; the portal authorises its patients and opens its own.
struct PortalContext {
  const AppState& state;
  const http::Headers& headers;
  const http::Peer& peer;  // the socket's other end, which the per-address limits count
};

}  // namespace zizo::server::desk
