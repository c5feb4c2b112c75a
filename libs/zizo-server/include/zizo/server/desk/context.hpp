#pragma once
// What a desk handler is given besides its request. Every handler is one
// overload of desk::run in its family's folder (src/desk/<family>/):
//
//   std::expected<WalletAnswer, ApiError> run(Context& ctx, const WalletQuery& query);
//
// and the dispatcher wraps what it gives in the envelope's variant that
// carries it.

#include "zizo/server/caller.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/http/message.hpp"
#include "zizo/server/state.hpp"

#include <functional>
#include <optional>
#include <string>

namespace zizo::server::desk {

// A request of a signed-in desk user.
struct Context {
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
  const AppState& state;
  // Work that belongs to the change and must follow it, never precede it: a
  // command's mail. The command dispatcher runs it once the transaction has
  // committed, never after a rollback; reads leave it empty.
  std::function<void()> after_commit{};
  // Set by a command whose reply is too large for memory (the data export):
  // the file whose Base64 the command road streams in place of the reply's
  // empty `data` text (its prefix and suffix are the road's to fill). Nothing
  // reads it after a query.
  std::optional<http::Base64FileBody> data_file{};
};

// A request of the patient portal: no desk caller and no transaction of the
// dispatcher; the portal authorises its patients and opens its own.
struct PortalContext {
  const AppState& state;
  const http::Headers& headers;
  const http::Peer& peer;  // the socket's other end, which the per-address limits count
};

}  // namespace zizo::server::desk
