/*
 * Opens a new help request for a clinic in the name of the calling operator. The role and reason
 * are tested first, then the clinic is looked up, and a single statement ends the open requests
 * and inserts the new one. The audit entry follows in the same transaction.
 */
#include "../audit.hpp"
#include "../reason.hpp"
#include "../roles.hpp"
#include "help.hpp"

#include <boost/describe.hpp>

namespace zizo::server::control::help {
namespace {

constexpr std::string_view kClinic = R"sql(
select name from public.organizations where id = $1::uuid)sql";

// Whoever asked the earlier requests, the new one replaces them; the help gate
// cuts their tokens off at the next use.
constexpr std::string_view kAsk = R"sql(
with ended as (
  update public.zizo_help_requests set ended_at = now(), updated_at = now(), end_reason = 'Asked again'
   where organization_id = $1::uuid and ended_at is null
), asked as (
  insert into public.zizo_help_requests (organization_id, staff_name, reason) values ($1::uuid, $2, $3)
  returning id
), used as (
  insert into public.zizo_help_use (request_id, staff_id) select id, $4::uuid from asked
)
select id::text as id from asked)sql";

struct ClinicRow {
  std::string name;
};
BOOST_DESCRIBE_STRUCT(ClinicRow, (), (name))

struct AskedRow {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(AskedRow, (), (id))

}  // namespace

std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::AskHelp& form) {
  // This refuse_finance returns a value that is false when the caller is refused, the reverse of
  // the optional used by the clinic edits.
  if (auto allowed = refuse_finance(ctx.caller); !allowed) return std::unexpected(allowed.error());
  auto reason = require_reason(form.reason);
  if (!reason) return std::unexpected(reason.error());
  // The name is kept as the audit target. An id that is no uuid fails the cast and is answered
  // Internal, not as a missing clinic.
  auto clinic = ctx.tx.one_or_none<ClinicRow>(kClinic, form.org);
  if (!clinic) return std::unexpected(control_internal_error(clinic.error()));
  if (!*clinic) return std::unexpected(ApiError{ErrorCode::ControlRefused, "That clinic is not here."});
  // All parts of the statement see the table as it stood before, so the update cannot end the
  // request inserted beside it. The reason is not moved here, because the audit below still needs
  // it.
  auto asked = ctx.tx.one<AskedRow>(kAsk, form.org, ctx.caller.name, *reason, ctx.caller.staff_id);
  if (!asked) return std::unexpected(control_internal_error(asked.error()));
  auto audited = audit(ctx.tx, ctx.caller,
                       {.action = "help.ask",
                        .organization = form.org,
                        .target = std::move((*clinic)->name),
                        .reason = std::move(*reason)});
  if (!audited) return std::unexpected(audited.error());
  return reply::Done{};
}

}  // namespace zizo::server::control::help
