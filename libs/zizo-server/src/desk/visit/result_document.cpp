/*
 * Reads a visit's result document for the desk and fills in specimens from the clinic's own test
 * catalogue.
 */
#include "steps.hpp"

#include "zizo/api/rules/catalogue.hpp"
#include "zizo/server/desk/result_document.hpp"
#include "zizo/server/desk/setup_reads.hpp"

namespace zizo::server::desk::visit {

namespace wire = api::desk::visit;

std::expected<wire::ResultDocument, ApiError> result_document(db::Tx& tx, std::int64_t visit_id) {
  auto document = read_result_document(tx, visit_id, kDeskDocument);
  if (!document) return std::unexpected(std::move(document.error()));
  if (!*document) return std::unexpected(ApiError{ErrorCode::UnknownVisit, std::nullopt});
  // A test stored without its specimen shows the catalogue's.
  auto catalogue = setup::custom_tests(tx);
  if (!catalogue) return std::unexpected(std::move(catalogue.error()));
  // Only the answer is changed, not the stored test. A test keeps its missing specimen when the
  // catalogue has no entry for its id, or an entry whose specimen is unset or empty.
  for (auto& test : (*document)->tests) {
    if (test.specimen) continue;
    const auto* entry = api::rules::find_by_key(*catalogue, test.test_id);
    if (entry && entry->specimen && !entry->specimen->empty()) test.specimen = entry->specimen;
  }
  return std::move(**document);
}

}  // namespace zizo::server::desk::visit
