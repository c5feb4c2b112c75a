#pragma once
// A visit after its registration: the payment methods a later payment may
// use, its result document, the settlement of what it still owes and the
// e-mail of its released results.

#include "zizo/api/desk/visit/visit_answer.hpp"
#include "zizo/api/desk/visit/visit_command.hpp"
#include "zizo/api/desk/visit/visit_query.hpp"
#include "zizo/api/desk/visit/visit_reply.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>

namespace zizo::server::desk {

std::expected<api::desk::visit::VisitAnswer, ApiError> run(Context& ctx, const api::desk::visit::VisitQuery& query);

std::expected<api::desk::visit::VisitReply, ApiError> run(Context& ctx, const api::desk::visit::VisitCommand& command);

}  // namespace zizo::server::desk
