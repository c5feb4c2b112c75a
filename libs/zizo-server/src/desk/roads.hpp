#pragma once
// The desk's two jobs on its road (desk::DeskArea): the query's and the
// command's, each reading its envelope with zizo-api's compiled reader,
// answering a patient's portal request alone, before any caller is looked at,
// and running the rest through the dispatcher in the caller's transaction.
// Their answers are written once the transaction has committed.

#include "zizo/server/api_error.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/edge/job.hpp"

#include <expected>
#include <memory>

namespace zizo::server {
struct AppState;
}
namespace zizo::api::desk {
struct Command;
}

namespace zizo::server::desk {

// A support member passes the gate first; their read is audited after the commit.
edge::Job<Caller, ApiError> query_job(std::shared_ptr<const AppState> state);

// The slow work of a command (bcrypt) is done once the caller is found and
// before its transaction, with no connection held. A support member's command
// goes on only where the clinic allowed changes, and never answers for the
// clinic (help) or speaks for it (report). A mail that belongs to the change
// waits for the commit; the data export's reply is streamed from its file.
edge::Job<Caller, ApiError> command_job(std::shared_ptr<const AppState> state);

// The support gate of a command, on its own: nothing for a caller who is no
// support member, else what the gate and the clinic's leave to change say.
std::expected<void, ApiError> support_may_command(db::Tx& tx, const Caller& caller, const api::desk::Command& command);

}  // namespace zizo::server::desk
