#pragma once
// The desk's dealings with the support team: the help bar's read, the clinic's
// answer to a support-access request, and a problem report. The gate and the
// read audit that the dispatchers run are in zizo/server/desk/help.hpp.

#include "zizo/api/desk/command.hpp"
#include "zizo/api/desk/help/help_now.hpp"
#include "zizo/api/desk/query.hpp"
#include "zizo/api/desk/reply.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>
#include <optional>

namespace zizo::server::desk {

// The clinic's current support-access request, if any.
std::expected<std::optional<api::desk::help::HelpNow>, ApiError> run(Context& ctx, const api::desk::query::Help& query);

// Stores the clinic's answer to its current request and gives the request as it
// stands after it.
std::expected<std::optional<api::desk::help::HelpNow>, ApiError> run(Context& ctx,
                                                                     const api::desk::command::Help& command);

// Stores a problem report with the sender, the PC and the server's version.
std::expected<api::desk::reply::Reported, ApiError> run(Context& ctx, const api::desk::command::Report& command);

}  // namespace zizo::server::desk
