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

// A support member's command goes on only where the clinic allowed changes,
// and never answers for the clinic (help) or speaks for it (report). The
// reply comes written: the data export's is streamed from its file. A mail
// that belongs to the change waits for the commit.
std::expected<edge::AfterCommit<http::Response>, ApiError> run_command(const AppState& state, db::Tx& tx,
                                                                       const Caller& caller,
                                                                       const api::desk::Command& command);
std::optional<std::expected<api::desk::Reply, ApiError>> portal_command(const AppState& state,
                                                                        const api::desk::Command& command,
                                                                        const http::Request& request);

}  // namespace zizo::server::desk
