/*
 * Builds the inbox from two reads in the caller's transaction: the reports, then the saved replies
 * still on offer. A report with no thread row counts as open. The limit of 200 applies after the
 * sort, so when there are more, the oldest closed reports are the first to be left out.
 */
#include "support.hpp"

namespace zizo::server::control::support {
namespace {

// Not closed first, then closed; newest first within each.
constexpr std::string_view kReports = R"sql(
select r.id::text as id, r.organization_id::text as org, coalesce(o.name, '-') as clinic, r.by_name as by,
       public.zizo_support_reply_address(r.by_id, r.organization_id) as email, r.code, r.message, r.screen, r.note, r.pc, r.version,
       to_char(r.created_at at time zone 'Africa/Lagos', 'YYYY-MM-DD HH24:MI') as at,
       coalesce(t.status, 'open') as status, t.reply, t.replied_by
  from public.zizo_support_reports r
  left join public.organizations o on o.id = r.organization_id
  left join public.zizo_support_threads t on t.report_id = r.id
 where not $1 or coalesce(t.status, 'open') <> 'closed'
 order by coalesce(t.status, 'open') = 'closed', r.created_at desc
 limit 200)sql";

constexpr std::string_view kSaved = R"sql(
select id::text as id, title, body from public.zizo_cc_saved_replies where retired_at is null order by title)sql";

}  // namespace

std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::Reports& form) {
  // With open_only false, "not $1" is true and closed reports come too; with true, open and
  // replied ones remain.
  auto rows = ctx.tx.rows<ReportRow>(kReports, form.open_only);
  if (!rows) return std::unexpected(control_internal_error(rows.error()));
  auto saved = ctx.tx.rows<SavedReply>(kSaved);
  if (!saved) return std::unexpected(control_internal_error(saved.error()));
  return reply::Reports{std::move(*rows), std::move(*saved)};
}

}  // namespace zizo::server::control::support
