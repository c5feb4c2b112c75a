/*
 * Closes a support report in the caller's transaction. The role check comes first, then a lookup
 * that both proves the report exists and supplies the organization the audit entry names, then the
 * thread is written as closed and the audit entry added. A failure at one step returns before the
 * next one runs.
 */
#include "../audit.hpp"
#include "../roles.hpp"
#include "support.hpp"

#include <boost/describe.hpp>

namespace zizo::server::control::support {
namespace {

constexpr std::string_view kReportClinic = R"sql(
select organization_id::text as org from public.zizo_support_reports where id = $1::uuid)sql";

// The reply, if any, stays; closing again moves closed_at.
constexpr std::string_view kClosed = R"sql(
insert into public.zizo_support_threads (report_id, status, closed_at) values ($1::uuid, 'closed', now())
on conflict (report_id) do update set status = 'closed', closed_at = excluded.closed_at)sql";

struct ClinicRow {
  std::string org;
};
BOOST_DESCRIBE_STRUCT(ClinicRow, (), (org))

}  // namespace

std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::CloseReport& form) {
  if (auto allowed = refuse_finance(ctx.caller); !allowed) return std::unexpected(allowed.error());
  auto report = ctx.tx.one_or_none<ClinicRow>(kReportClinic, form.id);
  if (!report) return std::unexpected(control_internal_error(report.error()));
  // The outer failure is a database error; an empty result means the id matches no report, which
  // is the operator's to correct and so a refusal.
  if (!*report) return std::unexpected(ApiError{ErrorCode::ControlRefused, "That report is not here."});
  if (auto closed = ctx.tx.query(kClosed, form.id); !closed)
    return std::unexpected(control_internal_error(closed.error()));
  auto audited =
      audit(ctx.tx, ctx.caller, {.action = "report.close", .organization = (*report)->org, .target = form.id});
  if (!audited) return std::unexpected(audited.error());
  return reply::Done{};
}

}  // namespace zizo::server::control::support
