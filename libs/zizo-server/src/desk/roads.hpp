#pragma once
// The two desk roads behind the routes: what a query and a command do between
// the desk adapter's begin_as and commit, and the patient portal's requests,
// which leave the road before any caller is looked at.

#include "zizo/api/desk/answer.hpp"
#include "zizo/api/desk/command.hpp"
#include "zizo/api/desk/query.hpp"
#include "zizo/api/desk/reply.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/desk/prepared.hpp"
#include "zizo/server/edge/endpoint.hpp"
#include "zizo/server/http/message.hpp"
#include "zizo/server/state.hpp"

#include <expected>
#include <optional>

namespace zizo::server::desk {

// A support member passes the gate first; their read is audited after the commit.
std::expected<edge::AfterCommit<api::desk::Answer>, ApiError> run_query(const AppState& state, db::Tx& tx,
                                                                        const Caller& caller,
                                                                        const api::desk::Query& query);
std::optional<std::expected<api::desk::Answer, ApiError>> portal_query(const AppState& state,
                                                                       const api::desk::Query& query,
                                                                       const http::Request& request);

// A command as the command route carries it: as read, then made ready.
using CommandRequest = edge::WithReady<api::desk::Command, Prepared>;

// A support member's command goes on only where the clinic allowed changes,
// and never answers for the clinic (help) or speaks for it (report). The
// reply comes written: the data export's is streamed from its file. A mail
// that belongs to the change waits for the commit.
std::expected<edge::AfterCommit<http::Response>, ApiError> run_command(const AppState& state, db::Tx& tx,
                                                                       const Caller& caller,
                                                                       const CommandRequest& request);

// The support gate of run_command, on its own: nothing for a caller who is no
// support member, else what the gate and the clinic's leave to change say.
std::expected<void, ApiError> support_may_command(db::Tx& tx, const Caller& caller, const api::desk::Command& command);

// The slow work of a command (bcrypt), done after the caller is found and
// before the command's transaction, with no connection held; fills
// `request.ready`. Nothing for most commands; a refusal here is the command's.
std::expected<void, ApiError> prepare_command(const AppState& state, const Caller& caller, CommandRequest& request);
std::optional<std::expected<api::desk::Reply, ApiError>> portal_command(const AppState& state,
                                                                        const api::desk::Command& command,
                                                                        const http::Request& request);

}  // namespace zizo::server::desk
