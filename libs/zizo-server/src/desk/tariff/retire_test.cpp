/*
 * Switches off one test of the clinic's catalogue. A built-in test is saved as an inactive row
 * through the custom test upsert, while any other id is updated in place in custom_tests. Both
 * paths supply the label for one shared audit entry, and a failure on either returns before that
 * entry is written.
 */
#include "catalogue.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::tariff {
namespace {

namespace json = api::json;

// Limited to the caller's clinic, so another clinic's id matches nothing. The name is returned for
// the audit label.
constexpr std::string_view kRetire = R"sql(
update custom_tests set is_active = false, updated_at = now()
where organization_id = get_my_org_id() and id = $1
returning name
)sql";

struct RetiredRow {
  std::optional<std::string> name;
};
BOOST_DESCRIBE_STRUCT(RetiredRow, (), (name))

}  // namespace

Reply retire_test(Context& ctx, std::string_view id) {
  auto acting = ctx.actor();
  if (!acting) return std::unexpected(std::move(acting.error()));
  const Actor& caller = *acting;
  db::Tx& tx = ctx.tx;
  std::string label;
  auto builtin = api::rules::catalogue_rows();
  if (const auto* entry = api::rules::find_by_key(builtin, id)) {
    // The built-in members replace a version the clinic had saved under its id.
    api::rules::TestRow retired = *entry;
    // Changes the copy only; the built-in entry itself stays active.
    retired.is_active = false;
    if (auto written = upsert_custom_test(tx, caller, retired); !written) return std::unexpected(written.error());
    label = retired.name;
  } else {
    auto rows = tx.rows<RetiredRow>(kRetire, id);
    if (!rows) return std::unexpected(db_refusal(ErrorCode::TariffRefused, rows.error()));
    // An update that matches no row is not a database error, so it needs its own refusal.
    if (rows->empty()) return std::unexpected(tariff_row_gone("custom_tests"));
    label = rows->front().name.value_or("");
  }
  (void)record_tariff_audit(tx, caller,
                            {.action = "catalogue.test_retired",
                             .entity_type = "custom_test",
                             .entity_id = std::string(id),
                             .entity_label = std::move(label),
                             .before = json::Object{{"is_active", true}},
                             .after = json::Object{{"is_active", false}}});
  return wire::tariff_reply::TestRetired{};
}

}  // namespace zizo::server::desk::tariff
