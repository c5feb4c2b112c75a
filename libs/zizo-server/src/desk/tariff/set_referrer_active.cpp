/*
 * Switches a referrer on or off and audits the state before and after. One statement locks the
 * row, updates it and returns its earlier flag, so no separate read is needed. The kind of
 * referrer picks both the statement and the names used in refusals and in the audit. The reply
 * hands back the id of the audit entry.
 */
#include "referrer_commands.hpp"

#include "zizo/api/rules/names.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::tariff {
namespace {

namespace json = api::json;

// The state the row held before, locked so that another desk's switch in
// between is the one this audit names as before.
constexpr std::string_view kDoctorActive =
    "with old as (select id, is_active from referring_doctors\n"
    "  where id = $1::uuid and organization_id = get_my_org_id() for update)\n"
    "update referring_doctors d set is_active = $2 from old where d.id = old.id\n"
    "returning d.name, old.is_active as was_active";
// Takes the same parameters and returns the same columns as the doctor's statement, which lets one
// call and one row type serve both. A change to one has to be made to the other.
constexpr std::string_view kFacilityActive =
    "with old as (select id, is_active from referring_facilities\n"
    "  where id = $1::uuid and organization_id = get_my_org_id() for update)\n"
    "update referring_facilities f set is_active = $2 from old where f.id = old.id\n"
    "returning f.name, old.is_active as was_active";

struct SwitchedRow {
  std::optional<std::string> name;
  std::optional<bool> was_active;
};
BOOST_DESCRIBE_STRUCT(SwitchedRow, (), (name, was_active))

}  // namespace

// Pairs the table name, used when a row is gone, with the entity type written to the audit. The
// referrer form uses it as well.
ReferrerTable referrer_table(wire::ReferrerKind kind) {
  if (kind == wire::ReferrerKind::Doctor) return {"referring_doctors", "referring_doctor"};
  return {"referring_facilities", "referring_facility"};
}

Reply set_referrer_active(Context& ctx, const wire::tariff_command::SetReferrerActive& request) {
  auto acting = ctx.actor();
  if (!acting) return std::unexpected(std::move(acting.error()));
  const Actor& caller = *acting;
  db::Tx& tx = ctx.tx;
  auto kind = referrer_table(request.kind);
  auto switched = tx.one_or_none<SwitchedRow>(
      request.kind == wire::ReferrerKind::Doctor ? kDoctorActive : kFacilityActive, request.id, request.active);
  if (!switched) return std::unexpected(db_refusal(ErrorCode::TariffRefused, switched.error()));
  // No row came back, so the id belongs to no referrer of this kind in the caller's clinic.
  if (!*switched) return std::unexpected(tariff_row_gone(kind.table));
  // A referrer stored without a flag has always been listed as active.
  bool was_active = (*switched)->was_active.value_or(true);
  // Written even when the flag already had the requested value; before and after are then equal.
  auto audit_id = record_tariff_audit(tx, caller,
                                      {.action = request.active ? "referrer.reactivated" : "referrer.deactivated",
                                       .entity_type = std::string(kind.entity_type),
                                       .entity_id = request.id,
                                       .entity_label = api::rules::tidy_name((*switched)->name.value_or("")),
                                       .before = json::Object{{"is_active", was_active}},
                                       .after = json::Object{{"is_active", request.active}},
                                       .reverses_id = request.reverses_id});
  return wire::tariff_reply::ReferrerActive{std::move(audit_id)};
}

}  // namespace zizo::server::desk::tariff
