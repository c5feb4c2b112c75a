#pragma once
// Support access as both desk dispatchers see it. A member of the support team
// reaches a clinic's desk only on a support-access request the clinic allowed,
// with a token whose claim "zizo_help" names the request; every read they make
// is audited. Blocking: the database.

#include "zizo/api/desk/help/help_now.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/server/db/transaction.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string_view>

namespace zizo::server::desk {

// The gate, on the request's transaction before anything of the request runs:
// the request must be open and allowed, first allowed less than 2 hours ago,
// and its session used (or, never used, allowed) less than 20 minutes ago;
// otherwise SignedOut. It records the use (kept only if the request commits)
// and gives whether the clinic allowed changes; when it did not, the
// transaction is read-only from here on.
std::expected<bool, ApiError> help_access(db::Tx& tx, std::string_view request_id);

// The gate's rule read without recording a use, for what a support session
// holds open (its realtime sockets): how long the request still admits the
// session if it is not used meanwhile, or none when it admits it no more.
std::expected<std::optional<std::chrono::milliseconds>, ApiError> help_admits(db::Tx& tx, std::string_view request_id);

// The caller's clinic's current request as the help bar shows it: the newest
// asked in the last 3 hours, while it waits for an answer or support is allowed
// in; none otherwise.
std::expected<std::optional<api::desk::help::HelpNow>, ApiError> help_status(db::Tx& tx);

// Writes a support member's read into the clinic's audit log and the support
// team's, in a service-role transaction of its own, after the read committed.
// `query` is the compact JSON of what was read and `kind` its variant. A
// failure is logged and goes no further.
void log_support_read(db::Pool& pool, const Caller& caller, std::string_view kind, std::string_view query);

}  // namespace zizo::server::desk
