/*
 * Saves one custom test whole with a single insert-or-update, so the caller need not know whether
 * the test exists.
 */
#include "catalogue.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/server/db/param.hpp"

namespace zizo::server::desk::tariff {
namespace {

// The conflict key is the id together with the clinic, so two clinics can hold the same test id
// without overwriting each other. Every other column takes the new value, so a field left blank by
// the caller erases what was stored.
constexpr std::string_view kUpsertTest = R"sql(
insert into custom_tests (id, organization_id, name, department, category, specimen, parameters, kind,
                          investigation_ids, is_active, updated_at)
values ($1, $2::uuid, $3, $4, $5, $6, $7, $8, $9, $10, now())
on conflict (id, organization_id) do update set
  name = excluded.name, department = excluded.department, category = excluded.category,
  specimen = excluded.specimen, parameters = excluded.parameters, kind = excluded.kind,
  investigation_ids = excluded.investigation_ids, is_active = excluded.is_active, updated_at = now()
)sql";

}  // namespace

std::expected<void, ApiError> upsert_custom_test(db::Tx& tx, const Actor& caller,
                                                 const api::rules::TestRow& test) {
  // Arguments are bound in the order $1 to $10.
  auto written = tx.query(kUpsertTest, test.id, caller.org_id, test.name, test.department, test.category, test.specimen,
                          db::jsonb(api::json::to_json(test.parameters)), test.kind,
                          db::jsonb(api::json::to_json(test.investigation_ids)), test.is_active);
  if (!written) return std::unexpected(db_refusal(ErrorCode::TariffRefused, written.error()));
  return {};
}

}  // namespace zizo::server::desk::tariff
