#include "reads.hpp"

#include "zizo/server/desk/result_document.hpp"

namespace zizo::server::desk::portal {

// Earliest completion first, those without a time last. No clinic
// condition: the portal reads any clinic's visit.
std::expected<api::desk::visit::ResultDocument, ApiError> portal_result_document(db::Tx& tx, std::int64_t visit_id) {
  auto document = read_result_document(
      tx, visit_id, {.visit_condition = "p.id = $1", .tests_order = "t.completed_at nulls last, t.id"});
  if (!document) return std::unexpected(std::move(document.error()));
  if (!*document) return std::unexpected(ApiError{ErrorCode::PortalNotYours, std::nullopt});
  return std::move(**document);
}

}  // namespace zizo::server::desk::portal
