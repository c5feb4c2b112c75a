#include "../audit.hpp"
#include "../reason.hpp"
#include "actions.hpp"
#include "deletable.hpp"
#include "edit_role.hpp"
#include "zizo/api/json/write.hpp"

#include <boost/describe.hpp>

#include <map>
#include <vector>

namespace zizo::server::control::clinics {
namespace {

constexpr std::string_view kClinic = "select name from public.organizations where id = $1::uuid";

// In this order, each bound to the clinic's id. An invitation refers to its
// inviter without cascade, so invitations go before the staff's accounts.
// When the clinic's creator is one of them, the guard on created_by keeps the
// column through the "on delete set null" of its key: the clinic names a
// deleted account until its own row goes, later in the same transaction.
constexpr std::string_view kSteps[] = {
    "delete from public.invitations where organization_id = $1::uuid",
    "delete from auth.users where id in (select id from public.profiles where organization_id = $1::uuid)",
    "delete from public.profiles where organization_id = $1::uuid",
    "delete from public.zizo_clinic_keys where organization_id = $1::uuid",
    "delete from public.zizo_desks where organization_id = $1::uuid",
    "delete from public.zizo_leases where organization_id = $1::uuid",
    "delete from public.id_counters where organization_id = $1::uuid",
    // The cloud's own rows of the clinic, which no key ties to it.
    R"sql(delete from public.zizo_support_threads
           where report_id in (select id from public.zizo_support_reports where organization_id = $1::uuid))sql",
    "delete from public.zizo_support_reports where organization_id = $1::uuid",
    R"sql(delete from public.zizo_help_use
           where request_id in (select id from public.zizo_help_requests where organization_id = $1::uuid))sql",
    "delete from public.zizo_help_answers where organization_id = $1::uuid",
    "delete from public.zizo_help_requests where organization_id = $1::uuid",
    "delete from public.zizo_help_people where organization_id = $1::uuid",
    "delete from public.zizo_cc_usage where organization_id = $1::uuid",
    "delete from public.organizations where id = $1::uuid",
};

struct Clinic {
  std::string name;
};
BOOST_DESCRIBE_STRUCT(Clinic, (), (name))

}  // namespace

std::expected<Reply, ApiError> run(Context& ctx, const call::DeleteClinic& request) {
  if (auto refusal = refuse_finance(ctx.caller)) return std::unexpected(std::move(*refusal));
  auto reason = require_reason(request.reason);
  if (!reason) return std::unexpected(std::move(reason.error()));
  auto clinic = ctx.tx.one_or_none<Clinic>(kClinic, request.org);
  if (!clinic) return std::unexpected(ctx.refused(clinic.error()));
  if (!*clinic) return std::unexpected(ApiError{ErrorCode::ControlRefused, "That clinic is not here."});
  auto deletable = is_deletable(ctx.tx, request.org);
  if (!deletable) return std::unexpected(ctx.refused(deletable.error()));
  if (!*deletable)
    return std::unexpected(
        ApiError{ErrorCode::ControlRefused, "This clinic has patients, payments or a PC, so it cannot be deleted."});

  std::vector<db::Queued> steps;
  for (auto step : kSteps) steps.push_back(db::queued(step, request.org));
  if (auto deleted = ctx.tx.pipeline(steps); !deleted) return std::unexpected(ctx.refused(deleted.error()));

  auto audited = audit(
      ctx.tx, ctx.caller,
      AuditEntry{.before = api::json::to_json(std::map<std::string, std::string>{{"name", std::move((*clinic)->name)}}),
                 .action = "clinic.delete",
                 .organization = request.org,
                 .reason = std::move(*reason)});
  if (!audited) return std::unexpected(std::move(audited.error()));
  return reply::Done{};
}

}  // namespace zizo::server::control::clinics
