#pragma once
// A visit after its registration: the payment methods a later payment may
// use, its result document, the settlement of what it still owes and the
// e-mail of its released results.
//
// Files: `steps.hpp` the settlement (`settle.cpp`) and the result e-mail
// (`email_report.cpp`), both arms themselves, and the result document
// (`result_document.cpp`, its statement shared with the portal); the reads'
// arms in `query.cpp`.

#include "steps.hpp"

#include "zizo/api/desk/visit/visit_answer.hpp"
#include "zizo/api/desk/visit/visit_command.hpp"
#include "zizo/api/desk/visit/visit_query.hpp"
#include "zizo/api/desk/visit/visit_reply.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>

namespace zizo::server::desk {

namespace visit_query = api::desk::visit::visit_query;
namespace visit_answer = api::desk::visit::visit_answer;

// The clinic's payment methods, and one visit's result document.
std::expected<visit_answer::PaymentMethods, ApiError> run(Context& ctx, const visit_query::PaymentMethods& query);
std::expected<visit_answer::ResultDocument, ApiError> run(Context& ctx, const visit_query::ResultDocument& query);

// Settling a visit's balance and e-mailing its results (steps.hpp).
using visit::run;

}  // namespace zizo::server::desk
