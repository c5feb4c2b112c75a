/*
 * Gathers what the result form needs before any test is opened: the clinic, the name the caller
 * signs with, an antibiotic panel per Gram reaction and the radiology templates. Three statements
 * run in turn on the request's transaction, and the first failure ends the read with no partial
 * answer. The caller's clinic is settled first, since the other two statements filter by it.
 */
#include "read.hpp"

#include "zizo/api/desk/bench/signer_name.hpp"
#include "zizo/api/desk/bench/stored_json.hpp"
#include "zizo/api/results/result_words.hpp"
#include "zizo/api/rules/names.hpp"

#include <boost/describe/class.hpp>

#include <optional>
#include <string>
#include <utility>

namespace zizo::server::desk::bench {
namespace {

// Always one row: the caller without a profile gives nulls.
constexpr std::string_view kStaff = R"sql(
  select get_my_org_id()::text as org, p.full_name, p.first_name, p.surname, p.last_name
    from (select 1) one left join profiles p on p.id = auth.uid()
)sql";

constexpr std::string_view kPanels = R"sql(
  select gram, antibiotics from antibiotic_panels where organization_id = get_my_org_id()
)sql";

constexpr std::string_view kTemplates = R"sql(
  select id::text as id, key, name, findings, impression from radiology_templates
   where organization_id = get_my_org_id() order by name asc
)sql";

// Each field is optional because the left join gives nulls for a caller without a profile, and the
// clinic may be null too.
struct StaffRow {
  std::optional<std::string> org;
  std::optional<std::string> full_name;
  std::optional<std::string> first_name;
  std::optional<std::string> surname;
  std::optional<std::string> last_name;
};
BOOST_DESCRIBE_STRUCT(StaffRow, (), (org, full_name, first_name, surname, last_name))

struct PanelRow {
  // The reaction as a word; read_setup knows "positive" and "negative".
  std::string gram;
  // The panel's JSON as text, parsed only when the row is applied.
  std::optional<std::string> antibiotics;
};
BOOST_DESCRIBE_STRUCT(PanelRow, (), (gram, antibiotics))

struct TemplateRow {
  std::string id;
  std::optional<std::string> key;
  std::optional<std::string> name;
  std::optional<std::string> findings;
  std::optional<std::string> impression;
};
BOOST_DESCRIBE_STRUCT(TemplateRow, (), (id, key, name, findings, impression))

}  // namespace

std::expected<bench_api::bench_answer::Setup, ApiError> read_setup(Context& ctx) {
  db::Tx& tx = ctx.tx;
  auto staff = tx.one<StaffRow>(kStaff);
  if (!staff) return std::unexpected(desk_internal_error(staff.error()));
  // A caller without a clinic is refused here; going on would show the default panels and no
  // templates as if they were a clinic's setup.
  if (!staff->org) return std::unexpected(ApiError{ErrorCode::NotAllowed, std::nullopt});
  bench_api::Setup setup;
  setup.organization_id = std::move(*staff->org);
  setup.signer.name = api::rules::tidy_name(
      bench_api::signer_name(staff->full_name, staff->first_name, staff->surname, staff->last_name));

  // A stored panel replaces the default of its Gram reaction, even when it
  // is empty or cannot be read.
  auto defaults = api::results::antibiotic_codes();
  setup.panels = {std::move(defaults.positive), std::move(defaults.negative)};
  auto panels = tx.rows<PanelRow>(kPanels);
  if (!panels) return std::unexpected(desk_internal_error(panels.error()));
  // Rows are applied over the defaults one by one. With a single "positive" row, that panel is
  // replaced and the negative one keeps its default codes; if two rows share a reaction, the later
  // one read stands.
  for (auto& row : *panels) {
    auto* panel = row.gram == "positive"   ? &setup.panels.positive
                  : row.gram == "negative" ? &setup.panels.negative
                                           : nullptr;
    // A row with any other word is passed over without failing the read.
    if (!panel) continue;
    auto stored = bench_api::antibiotics_from_json(bench_api::json_value_from_text(row.antibiotics));
    *panel = api::results::clean_antibiotic_panel(stored);
  }

  auto templates = tx.rows<TemplateRow>(kTemplates);
  if (!templates) return std::unexpected(desk_internal_error(templates.error()));
  // Null columns become empty text in the answer, so a template with no findings looks the same as
  // one whose findings are empty.
  setup.templates.reserve(templates->size());
  for (auto& row : *templates)
    setup.templates.push_back({std::move(row.id), std::move(row.key).value_or(""), std::move(row.name).value_or(""),
                               std::move(row.findings).value_or(""), std::move(row.impression).value_or("")});
  return bench_api::bench_answer::Setup{std::move(setup)};
}

}  // namespace zizo::server::desk::bench
