#pragma once
// One visit's result document in one statement: the visit, its completed
// tests as one JSON array and its clinic's letterhead. The desk reads a visit
// of the caller's clinic, the patient portal a visit of any clinic; each
// passes its own condition on the visit and its own order of the tests.

#include "zizo/api/desk/visit/result_document.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/db/transaction.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::desk {

struct ResultDocumentRead {
  std::string_view visit_condition;  // on `p`, the visit's patients row, binding $1 to its id
  std::string_view tests_order;      // on `t`, a completed patient_tests row
};

// The statement, binding $1 to the visit's id.
std::string result_document_statement(const ResultDocumentRead& read);

// The document of visit `visit_id`, or none when the condition finds no
// visit. A database or decoding failure is Internal (logged).
std::expected<std::optional<api::desk::visit::ResultDocument>, ApiError> read_result_document(
    db::Tx& tx, std::int64_t visit_id, const ResultDocumentRead& read);

}  // namespace zizo::server::desk
