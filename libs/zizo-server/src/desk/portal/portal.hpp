#pragma once
// The patient portal's reads and commands, reached with no desk caller: each
// opens its own service-role transaction and checks the portal token or code
// it was sent.

#include "zizo/api/desk/portal/portal_answer.hpp"
#include "zizo/api/desk/portal/portal_command.hpp"
#include "zizo/api/desk/portal/portal_query.hpp"
#include "zizo/api/desk/portal/portal_reply.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>

namespace zizo::server::desk {

// handle_portal_query: one transaction per query, committed whatever the
// query answered.
std::expected<api::desk::portal::PortalAnswer, ApiError> run(PortalContext& ctx,
                                                             const api::desk::portal::PortalQuery& query);

// handle_portal_command: one transaction per command, committed whatever the
// arm answered, so the attempts a refusal counted are kept.
std::expected<api::desk::portal::PortalReply, ApiError> run(PortalContext& ctx,
                                                            const api::desk::portal::PortalCommand& command);

// A patient's request is answered alone, before any desk caller is looked at
// (the query's and the command's jobs): one reaching a desk transaction is a
// fault of the road, logged and answered Internal.
std::expected<api::desk::portal::PortalAnswer, ApiError> run(Context& ctx, const api::desk::portal::PortalQuery& query);
std::expected<api::desk::portal::PortalReply, ApiError> run(Context& ctx,
                                                            const api::desk::portal::PortalCommand& command);

}  // namespace zizo::server::desk
