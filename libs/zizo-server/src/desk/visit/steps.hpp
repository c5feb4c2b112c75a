#pragma once
// The visit family's handlers, one file each, called by the family's two
// dispatchers (query.cpp, command.cpp).

#include "zizo/api/desk/visit/result_document.hpp"
#include "zizo/api/desk/visit/visit_command.hpp"
#include "zizo/api/desk/visit/visit_reply.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/desk/context.hpp"
#include "zizo/server/desk/result_document.hpp"

#include <cstdint>
#include <expected>

namespace zizo::server::desk::visit {

// A visit of the caller's clinic; its tests in the order they were ordered.
inline constexpr ResultDocumentRead kDeskDocument{
    .visit_condition = "p.id = $1 and p.organization_id = get_my_org_id()", .tests_order = "t.created_at, t.id"};

// The visit's report as the desk prints it: its completed tests, oldest
// first, with the clinic's letterhead. UnknownVisit for a visit of no
// clinic of the caller's.
std::expected<api::desk::visit::ResultDocument, ApiError> result_document(db::Tx& tx, std::int64_t visit_id);

// Records the payments taken now against what the visit still owes.
std::expected<api::desk::visit::VisitReply, ApiError> run(
    Context& ctx, const api::desk::visit::visit_command::SettleBalance& command);

// Sends the patient a link to the visit's released results.
std::expected<api::desk::visit::VisitReply, ApiError> run(
    Context& ctx, const api::desk::visit::visit_command::EmailReport& command);

}  // namespace zizo::server::desk::visit
