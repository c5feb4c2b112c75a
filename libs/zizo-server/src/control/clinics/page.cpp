/*
 * Gathers everything a clinic's page shows into one reply, through a series of reads in the call's
 * transaction. The clinic's own row is read first and decides whether the clinic exists; the
 * letterhead, the deletable test, the admins, the PCs and the audit history follow. Any failed
 * read ends the call, so a page is never answered half filled.
 */
#include "../staff/audit_row.hpp"
#include "actions.hpp"
#include "clinic_row.hpp"
#include "deletable.hpp"

#include <boost/describe.hpp>

namespace zizo::server::control::clinics {
namespace {

// Through zizo_uuid so the key serves it; a text that is no uuid finds nothing.
constexpr std::string_view kRowTail = "\n where o.id = zizo_uuid($1)";

constexpr std::string_view kLetterhead =
    "select address, letterhead_line2 from public.organizations where id = $1::uuid";

// At most ten admins, the earliest created first; phone is null for each of them.
constexpr std::string_view kAdmins = R"sql(
select coalesce(full_name, '') as name, email, null::text as phone
  from public.profiles
 where organization_id = $1::uuid and role = 'admin'
 order by created_at
 limit 10
)sql";

// A lapsed lease still marks its last holder.
constexpr std::string_view kPcs = R"sql(
select w.id::text as id, w.name,
       coalesce(to_char(w.paired_at at time zone 'Africa/Lagos', 'YYYY-MM-DD HH24:MI'), '') as paired_at,
       to_char(w.last_seen_at at time zone 'Africa/Lagos', 'YYYY-MM-DD HH24:MI') as last_seen,
       coalesce(l.workstation_id = w.id, false) as holds_lease, w.revoked_at is not null as revoked
  from public.zizo_workstations w left join public.zizo_leases l on l.organization_id = w.organization_id
 where w.organization_id = $1::uuid
 order by w.paired_at desc
)sql";

constexpr std::int64_t kHistoryRows = 30;

struct Letterhead {
  std::optional<std::string> address;
  std::optional<std::string> letterhead_line2;
};
BOOST_DESCRIBE_STRUCT(Letterhead, (), (address, letterhead_line2))

}  // namespace

std::expected<Reply, ApiError> run(Context& ctx, const call::Clinic& request) {
  // Built on the first call and kept, which is sound because the text is constant and the id
  // travels as a parameter.
  static const std::string kRow = clinic_query(kRowTail);
  auto found = ctx.tx.query(kRow, request.org);
  if (!found) return std::unexpected(ctx.refused(found.error()));
  auto rows = clinic_rows(*found);
  if (!rows) return std::unexpected(ctx.refused(rows.error()));
  // This must stand before the reads below: they cast the id with a plain ::uuid, which fails on a
  // text that is no uuid, while zizo_uuid lets such a text end here as a clinic not found.
  if (rows->empty()) return std::unexpected(ApiError{ErrorCode::ControlRefused, "That clinic is not here."});

  auto letterhead = ctx.tx.one<Letterhead>(kLetterhead, request.org);
  if (!letterhead) return std::unexpected(ctx.refused(letterhead.error()));
  auto deletable = is_deletable(ctx.tx, request.org);
  if (!deletable) return std::unexpected(ctx.refused(deletable.error()));
  auto admins = ctx.tx.rows<ClinicAdmin>(kAdmins, request.org);
  if (!admins) return std::unexpected(ctx.refused(admins.error()));
  auto pcs = ctx.tx.rows<ClinicPc>(kPcs, request.org);
  if (!pcs) return std::unexpected(ctx.refused(pcs.error()));
  auto history = staff::audit_rows(ctx.tx, staff::AuditFilter{.org = request.org}, kHistoryRows);
  // audit_rows already gives an ApiError, so it passes on as it is; the database errors above go
  // through refused.
  if (!history) return std::unexpected(std::move(history.error()));

  return reply::Clinic{ClinicPage{std::move(rows->front()), std::move(letterhead->address),
                                  std::move(letterhead->letterhead_line2), *deletable, std::move(*admins),
                                  std::move(*pcs), std::move(*history)}};
}

}  // namespace zizo::server::control::clinics
