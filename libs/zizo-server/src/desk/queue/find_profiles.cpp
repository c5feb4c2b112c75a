/*
 * Finds up to ten of the clinic's profiles by a piece of name, phone or MRN, sharing its select
 * list and row reading with the same-person check.
 */
#include "profiles.hpp"
#include "queue.hpp"

#include "zizo/api/unicode.hpp"
#include "zizo/server/desk/sql_text.hpp"

#include <fmt/format.h>

namespace zizo::server::desk {
namespace {

// Blank name parts become null and concat_ws skips them, so "Ada", a blank middle name and "Obi"
// compare as "ada obi" with one space.
const std::string& find_profiles_sql() {
  static const std::string sql = std::string(queue::kProfileSelect) + R"sql(
 where h.organization_id = get_my_org_id()
and (lower(concat_ws(' ', nullif(btrim(h.first_name), ''), nullif(btrim(h.middle_name), ''),
nullif(btrim(h.surname), ''))) like $1 escape '\'
or lower(coalesce(h.phone, '')) like $1 escape '\'
or lower(coalesce(h.mrn, '')) like $1 escape '\')
order by h.created_at desc limit 10
)sql";
  return sql;
}

}  // namespace

std::expected<std::vector<api::desk::queue::ProfileHit>, ApiError> run(Context& ctx,
                                                                       const api::desk::query::FindProfiles& query) {
  auto typed = api::unicode::to_lower(api::unicode::trim(query.text));
  // Without this, blank text would become the pattern "%%", which matches every profile with a
  // name.
  if (typed.empty()) return std::vector<api::desk::queue::ProfileHit>{};
  auto result = ctx.tx.query(find_profiles_sql(), fmt::format("%{}%", like_escape(typed)));
  if (!result) return std::unexpected(desk_internal_error(result.error()));
  auto hits = queue::profile_hits(*result);
  if (!hits) return std::unexpected(desk_internal_error(hits.error()));
  return std::move(*hits);
}

}  // namespace zizo::server::desk
