/*
 * Builds the one clinic select that several callers share and turns its result into ClinicRow
 * values. A caller adds its tail with clinic_query, runs the text itself and hands the result to
 * clinic_rows. Columns are matched by position, not by name, so the select list, the fields of
 * ClinicColumns and its described list must change together and in the same order.
 */
#include "clinic_row.hpp"

#include "zizo/server/db/positional.hpp"

namespace zizo::server::control::clinics {
namespace {

// Both subqueries read the clinic's PCs that are not revoked, by
// organization_id (zizo_workstations_org).
constexpr std::string_view kSelect = R"sql(
select o.id::text, o.name, o.slug, o.email, o.phone,
       to_char(o.created_at at time zone 'Africa/Lagos', 'YYYY-MM-DD HH24:MI'),
       (select count(*) from public.zizo_workstations w where w.organization_id = o.id and w.revoked_at is null),
       (select to_char(max(w.last_seen_at) at time zone 'Africa/Lagos', 'YYYY-MM-DD HH24:MI')
          from public.zizo_workstations w where w.organization_id = o.id and w.revoked_at is null)
  from public.organizations o
)sql";

struct ClinicColumns {
  std::string id;
  std::string name;
  std::optional<std::string> slug;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::optional<std::string> created_at;
  // A count is never null, so a clinic without PCs reads as 0; the max beside it is null then,
  // hence the optional last_seen.
  std::int64_t pcs = 0;
  std::optional<std::string> last_seen;
};
BOOST_DESCRIBE_STRUCT(ClinicColumns, (), (id, name, slug, email, phone, created_at, pcs, last_seen))

ClinicRow from_row(ClinicColumns&& row) {
  return ClinicRow{std::move(row.id),
                   std::move(row.name),
                   std::move(row.slug),
                   std::move(row.email),
                   std::move(row.phone),
                   std::move(row.created_at).value_or(""),
                   row.pcs,
                   std::move(row.last_seen)};
}

}  // namespace

std::string clinic_query(std::string_view tail) {
  std::string sql(kSelect);
  // The select ends in a line break, so a tail may begin straight with its keyword.
  sql += tail;
  return sql;
}

std::expected<std::vector<ClinicRow>, db::DbError> clinic_rows(const db::Result& result) {
  auto columns = db::by_position<ClinicColumns>(result);
  // One failure to read the columns fails the whole list; no partial list is returned.
  if (!columns) return std::unexpected(std::move(columns.error()));
  std::vector<ClinicRow> rows;
  rows.reserve(columns->size());
  for (auto& row : *columns) rows.push_back(from_row(std::move(row)));
  return rows;
}

}  // namespace zizo::server::control::clinics
