/*
 * Reads control audit rows through one query whose conditions drop out when their parameter is
 * null, then turns the columns, matched by position, into AuditRow values.
 */
#include "audit_row.hpp"

#include "zizo/server/db/positional.hpp"

namespace zizo::server::control::staff {
namespace {

// Paging goes by id: when a page ends at id 151, passing 151 as $4 starts the next at the highest
// id below it, and rows added meanwhile do not shift it. The left join keeps rows that belong to
// no clinic.
constexpr std::string_view kRows = R"sql(
select a.id, to_char(a.at at time zone 'Africa/Lagos', 'YYYY-MM-DD HH24:MI'), a.staff_email, a.action,
       a.organization_id::text, o.name, a.target, a.before::text, a.after::text, a.reason, a.ip
  from public.zizo_cc_audit a left join public.organizations o on o.id = a.organization_id
 where ($1::text is null or a.organization_id = $1::uuid)
   and ($2::text is null or a.staff_email ilike ('%' || $2 || '%'))
   and ($3::text is null or a.action like ($3 || '%'))
   and ($4::bigint is null or a.id < $4)
 order by a.id desc
 limit $5
)sql";

// Filled by position, so the order of the described members must follow the select list of kRows.
struct AuditColumns {
  std::int64_t id = 0;
  std::string at;
  std::string staff;
  std::string action;
  std::optional<std::string> org;
  std::optional<std::string> clinic;
  std::optional<std::string> target;
  std::optional<std::string> before;
  std::optional<std::string> after;
  std::optional<std::string> reason;
  std::optional<std::string> ip;
};
BOOST_DESCRIBE_STRUCT(AuditColumns, (), (id, at, staff, action, org, clinic, target, before, after, reason, ip))

std::optional<std::string> present(const std::optional<std::string>& text) {
  // An empty text has to become null here: as $1 it would reach the uuid cast and fail the read.
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// A null column becomes a default RawJson.
api::json::RawJson stored(const std::optional<std::string>& json) {
  return json ? api::json::RawJson::from_stored(*json) : api::json::RawJson{};
}

}  // namespace

std::expected<std::vector<AuditRow>, ApiError> audit_rows(db::Tx& tx, const AuditFilter& filter, std::int64_t limit) {
  auto result =
      tx.query(kRows, present(filter.org), present(filter.staff), present(filter.action), filter.before, limit);
  if (!result) return std::unexpected(control_internal_error(result.error()));
  auto columns = db::by_position<AuditColumns>(*result);
  if (!columns) return std::unexpected(control_internal_error(columns.error()));
  std::vector<AuditRow> rows;
  rows.reserve(columns->size());
  for (auto& c : *columns)
    rows.push_back(AuditRow{c.id, std::move(c.at), std::move(c.staff), std::move(c.action), std::move(c.org),
                            std::move(c.clinic), std::move(c.target), stored(c.before), stored(c.after),
                            std::move(c.reason), std::move(c.ip)});
  return rows;
}

}  // namespace zizo::server::control::staff
