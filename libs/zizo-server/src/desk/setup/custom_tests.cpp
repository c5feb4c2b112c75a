/*
 * Lays the clinic's own tests over the built-in catalogue. The built-in entries are converted once
 * and copied for each call, then every active row either takes the place of the built-in entry
 * with its id or is added after the built-ins. The result keeps the built-in order first and the
 * row order after it.
 */
#include "stored_json.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/api/rules/catalogue.hpp"
#include "zizo/server/desk/custom_test_rows.hpp"
#include "zizo/server/desk/setup_reads.hpp"

#include <boost/describe/class.hpp>

#include <algorithm>
#include <optional>
#include <string>

namespace zizo::server::desk::setup {
namespace {

using api::desk::setup::CatalogueTest;

// The built-in catalogue in the desk's form, read once for the process.
const std::vector<CatalogueTest>& built_in() {
  // Initialised by the first caller, with concurrent first callers made to wait; it is shared by
  // all requests afterwards, so it stays const and custom_tests changes a copy.
  static const std::vector<CatalogueTest> tests = [] {
    std::vector<CatalogueTest> out;
    for (auto& entry : api::rules::default_catalogue()) {
      out.push_back({.id = std::move(entry.id),
                     .name = std::move(entry.name),
                     .department = std::move(entry.department),
                     .category = std::move(entry.category),
                     .specimen = std::move(entry.specimen),
                     .parameters = api::json::RawJson::from_compact(api::json::to_json(entry.parameters)),
                     .kind = std::move(entry.kind),
                     .investigation_ids = std::move(entry.investigation_ids)});
    }
    return out;
  }();
  return tests;
}

// Moves the strings out of the row, so a row can be converted only once and its id must be
// compared before the call.
CatalogueTest clinic_test(CustomTestRow& row) {
  return {.id = std::move(row.id),
          .name = std::move(row.name).value_or(""),
          .department = std::move(row.department).value_or("lab"),
          .category = std::move(row.category),
          .specimen = std::move(row.specimen),
          .parameters = stored_json_text(row.parameters),
          .kind = std::move(row.kind).value_or("investigation"),
          .investigation_ids = stored_strings(row.investigation_ids)};
}

}  // namespace

std::expected<std::vector<CatalogueTest>, ApiError> custom_tests(db::Tx& tx) {
  auto rows = custom_test_rows(tx);
  if (!rows) return std::unexpected(desk_internal_error(rows.error()));
  std::vector<CatalogueTest> tests = built_in();
  const std::size_t built_in_count = tests.size();
  for (auto& row : *rows) {
    // An inactive test of a built-in id leaves the built-in entry as it is.
    if (!row.is_active) continue;
    // The search covers only the built-in part, so added tests are not matched against each other.
    // The iterators are taken anew for each row because push_back may reallocate the vector.
    auto same = std::find_if(tests.begin(), tests.begin() + static_cast<std::ptrdiff_t>(built_in_count),
                             [&](const CatalogueTest& t) { return t.id == row.id; });
    if (same != tests.begin() + static_cast<std::ptrdiff_t>(built_in_count)) {
      *same = clinic_test(row);
    } else {
      tests.push_back(clinic_test(row));
    }
  }
  return tests;
}

}  // namespace zizo::server::desk::setup
