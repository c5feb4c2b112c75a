/*
 * Reads the clinic's custom tests in one query, inactive ones included and in no set order, and
 * leaves the database error for the caller to word.
 */
#include "zizo/server/desk/custom_test_rows.hpp"

#include <string_view>

namespace zizo::server::desk {

namespace {

constexpr std::string_view kCustomTests = R"sql(
  select id, name, department, category, specimen, parameters, kind, investigation_ids, is_active
    from custom_tests where organization_id = get_my_org_id()
)sql";

}  // namespace

std::expected<std::vector<CustomTestRow>, db::DbError> custom_test_rows(db::Tx& tx) {
  return tx.rows<CustomTestRow>(kCustomTests);
}

}  // namespace zizo::server::desk
