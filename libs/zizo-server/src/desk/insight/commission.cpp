// An administrator sets a staff member's performance commission plan: the
// plan is checked before anybody is looked up, the update runs as the
// service role, and the change is recorded in the audit log under the
// caller's own role, in a savepoint of its own.

#include "instant.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/rules/money.hpp"
#include "zizo/api/time_text.hpp"
#include "zizo/api/uuid.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/desk/insight.hpp"
#include "zizo/server/desk/row_insert.hpp"
#include "zizo/server/desk/savepoint.hpp"
#include "zizo/server/tokens.hpp"

#include <boost/describe/class.hpp>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

namespace zizo::server::desk::insight {
namespace {

namespace json = api::json;
using wire::insight_command::SetPerformanceCommission;

constexpr std::string_view kSavepoint = "zizo_insight_audit";
constexpr std::int64_t kWholePercent = 10000;  // hundredths

constexpr std::string_view kMember =
    "select full_name, coalesce(performance_commission_type, 'none') as plan_type,\n"
    "coalesce(kobo_of(performance_commission_value), 0) as plan_value\n"
    "from profiles where id = $1 and organization_id = get_my_org_id()";

constexpr std::string_view kUpdate =
    "update profiles set performance_commission_type = $2, performance_commission_value = $3::numeric / 100 where "
    "id = $1";

struct MemberRow {
  std::optional<std::string> full_name;
  std::string plan_type;
  std::int64_t plan_value = 0;
};
BOOST_DESCRIBE_STRUCT(MemberRow, (), (full_name, plan_type, plan_value))

ApiError refused(std::string_view message) { return ApiError{ErrorCode::PeopleRefused, std::string(message)}; }

// The plan's value as it is stored, or the refusal of the plan.
std::expected<std::int64_t, ApiError> effective_value(const SetPerformanceCommission& command) {
  if (command.kind == "none") return 0;
  if (command.kind != "flat" && command.kind != "percentage")
    return std::unexpected(refused("Unknown commission plan"));
  if (command.value < 0) return std::unexpected(refused("Commission value must be zero or greater"));
  if (command.kind == "percentage" && command.value > kWholePercent)
    return std::unexpected(refused("Percentage commission cannot exceed 100%"));
  return command.value;
}

// Hundredths as the JSON number of their money text: 1250 is 12.5, 1200 is 12.
json::Value amount_number(std::int64_t hundredths) {
  auto number = json::parse(api::rules::money_text_kobo(hundredths));
  return number ? std::move(*number) : json::Value{};
}

json::Value plan(std::string type, std::int64_t hundredths) {
  return json::Object{{"type", std::move(type)}, {"value", amount_number(hundredths)}};
}

json::Value optional_text(std::optional<std::string> text) {
  return text ? json::Value{std::move(*text)} : json::Value{};
}

std::expected<void, ApiError> as_service_update(Context& ctx, const std::string& staff,
                                                const SetPerformanceCommission& command, std::int64_t value) {
  if (auto switched = ctx.as_service_role(); !switched) return switched;
  if (auto updated = ctx.tx.query(kUpdate, db::uuid(staff), command.kind, value); !updated)
    return std::unexpected(desk_internal_error(updated.error()));
  return ctx.as_caller();
}

}  // namespace

std::expected<wire::InsightReply, ApiError> run(Context& ctx, const SetPerformanceCommission& command) {
  auto& tx = ctx.tx;
  if (auto admin = caller_is_admin(tx); !admin) return std::unexpected(std::move(admin.error()));
  auto value = effective_value(command);
  if (!value) return std::unexpected(std::move(value.error()));
  auto staff = api::canonical_uuid(command.staff_id);
  if (!staff) return std::unexpected(ApiError{ErrorCode::PeopleGone, std::nullopt});

  auto member = tx.one_or_none<MemberRow>(kMember, db::uuid(*staff));
  if (!member) return std::unexpected(desk_internal_error(member.error()));
  auto actor = ctx.actor();
  if (!*member || !actor) return std::unexpected(ApiError{ErrorCode::PeopleGone, std::nullopt});
  auto& before = **member;

  if (auto updated = as_service_update(ctx, *staff, command, *value); !updated)
    return std::unexpected(std::move(updated.error()));

  const auto now = std::chrono::floor<std::chrono::milliseconds>(ctx.now());
  json::Value row = json::Object{
      {"id", tokens::time_ordered_uuid(now)},
      {"organization_id", actor->org_id},
      {"actor_id", actor->user_id},
      {"actor_name", optional_text(actor->full_name)},
      {"action", "staff.performance_commission_changed"},
      {"entity_type", "profile"},
      {"entity_id", command.staff_id},
      {"entity_label", optional_text(std::move(before.full_name))},
      {"origin", "cloud"},
      {"created_at", api::utc_millis_text(now)},
      {"before", plan(std::move(before.plan_type), before.plan_value)},
      {"after", plan(command.kind, *value)},
  };
  // The shared record_audit_entry would word its warning by the action; this
  // one names the plan change, so the row goes through the same savepoint and
  // row writer by hand.
  auto written = in_savepoint(tx, kSavepoint, [&] { return insert_records_row(tx, "audit_log", row); });
  if (written && !*written)
    log::warn("zizo_server::desk::insight", "insight: could not record the commission plan change for {}: {}",
              command.staff_id, written->error().text());
  return wire::insight_reply::CommissionSaved{};
}

}  // namespace zizo::server::desk::insight
