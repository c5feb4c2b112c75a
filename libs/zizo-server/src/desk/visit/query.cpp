/*
 * Answers the visit family's two reads by calling the shared readers on the request's transaction
 * and moving what they return into the wire answer. An error from a reader goes back to the caller
 * as it came.
 */
#include "steps.hpp"
#include "visit.hpp"

#include "zizo/server/desk/setup_reads.hpp"

#include <utility>

namespace zizo::server::desk {

std::expected<visit_answer::PaymentMethods, ApiError> run(Context& ctx, const visit_query::PaymentMethods&) {
  auto settings = setup::organisation_settings(ctx.tx);
  if (!settings) return std::unexpected(std::move(settings.error()));
  return visit_answer::PaymentMethods{std::move(settings->payments.methods)};
}

std::expected<visit_answer::ResultDocument, ApiError> run(Context& ctx, const visit_query::ResultDocument& query) {
  auto document = visit::result_document(ctx.tx, query.visit_id);
  if (!document) return std::unexpected(std::move(document.error()));
  return visit_answer::ResultDocument{std::move(*document)};
}

}  // namespace zizo::server::desk
