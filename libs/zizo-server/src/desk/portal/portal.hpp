#pragma once
// The patient portal's reads, reached with no desk caller: each opens its own
// service-role transaction and checks the portal token it was sent.

#include "zizo/api/desk/portal/portal_answer.hpp"
#include "zizo/api/desk/portal/portal_query.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>

namespace zizo::server::desk {

// handle_portal_query: one transaction per query, committed whatever the
// query answered.
std::expected<api::desk::portal::PortalAnswer, ApiError> run(PortalContext& ctx,
                                                             const api::desk::portal::PortalQuery& query);

}  // namespace zizo::server::desk
