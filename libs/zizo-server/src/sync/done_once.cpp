#include "done_once.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/server/db/error.hpp"
#include "zizo/server/sync/statements.hpp"

#include <array>
#include <string_view>

namespace zizo::server::sync {
namespace {

namespace json = api::json;

// The tables of the rows a clinic writes once, each keyed by its "id".
constexpr std::array<std::string_view, 5> kOnceTables{
    "public.billing_ledger_transactions",
    "public.commission_payouts",
    "public.receipt_prints",
    "public.visit_payments",
    "public.write_offs",
};
// The tables of the rows whose money state the cloud judges against its own.
constexpr std::array<std::string_view, 2> kHeldTables{"public.billing_accounts", "public.patients"};

// A row of a PC a version behind carries none of the columns this version
// added: of each table, the one that tells it (sql/changes/0551), and the
// name its rows' ids are listed under.
struct EarlierTable {
  std::string_view table;
  std::string_view missing;
  std::string_view listed_as;
};
constexpr std::array<EarlierTable, 3> kEarlierTables{{
    {"public.patients", "commission_version", "visits"},
    {"public.billing_accounts", "close_version", "wallets"},
    {"public.visit_payments", "follow_up", "payments"},
}};

constexpr std::string_view kNewRows = "select public.zizo_sync_new_rows($1)::text";
// Null when nothing is held aside and no row is of a PC a version behind.
constexpr std::string_view kHeld =
    "select case when h is null and $5::jsonb = '{}' then null else (coalesce(h, '{}') || $5::jsonb)::text end"
    " from public.zizo_sync_held_to_judge($1, $2, $3::uuid, $4) h";
constexpr std::string_view kCountEarlier = "select public.zizo_sync_count_earlier_changes($1)";
constexpr std::string_view kDoneElsewhere =
    "select table_name, key::text, what from public.zizo_done_elsewhere($1, $2) limit 1";
// What a refusal tells its PC: what was done again and, for a changed visit
// or wallet, the cloud's row as it stood before the push.
constexpr std::string_view kHint =
    "select pg_catalog.jsonb_build_object('what', $3::text, 'standing', case $1::text"
    " when 'public.patients' then (select pg_catalog.to_jsonb(p) from public.patients p"
    " where p.id = ($2::jsonb ->> 'id')::bigint)"
    " when 'public.billing_accounts' then (select pg_catalog.to_jsonb(b) from public.billing_accounts b"
    " where b.id = ($2::jsonb ->> 'id')::uuid) end)::text";
// Taken once the rows a push changes are read and locked: a refusal goes back
// to it to read the row that stands, the locks kept.
constexpr std::string_view kBeforeWrites = "zizo_push_before_writes";
constexpr std::string_view kReopen = "select public.zizo_sync_reopen_closed_wallets($1, $2)";
constexpr std::string_view kOwedAgain = "select public.zizo_sync_commissions_owed_again($1, $2::uuid)";

ApplyError once_error(const db::DbError& error) { return {sync_error(error), db::failed_for_the_moment(error)}; }

// The visits the pushed payouts say they pay (their uuids), as a JSON array.
std::string named_visits(std::span<const api::sync::Change> changes) {
  json::Array named;
  for (const auto& change : changes) {
    if (change.table != "public.commission_payouts" || !change.row) continue;
    const auto* visits = change.row->find("visit_uuids");
    if (const auto* list = visits ? visits->get_if<json::Array>() : nullptr)
      for (const auto& visit : *list)
        if (visit.get_if<std::string>()) named.push_back(visit);
  }
  return json::to_json(json::Value(std::move(named)));
}

// The ids of the rows a PC a version behind wrote, as {"earlier": {"visits":
// [...], ...}}, with whether any is a visit's or a wallet's; "{}" when none.
struct Earlier {
  std::string json = "{}";
  bool changes_versions = false;
};
Earlier earlier_rows(std::span<const api::sync::Change> changes) {
  json::Object listed;
  Earlier earlier;
  for (const auto& table : kEarlierTables) {
    json::Array ids;
    for (const auto& change : changes) {
      if (change.table != table.table || !change.row || change.row->is_null()) continue;
      const auto* id = change.row->find("id");
      if (id != nullptr && !id->is_null() && change.row->find(table.missing) == nullptr) ids.push_back(*id);
    }
    if (ids.empty()) continue;
    earlier.changes_versions = earlier.changes_versions || table.listed_as != "payments";
    listed.push_back({std::string(table.listed_as), json::Value(std::move(ids))});
  }
  if (!listed.empty()) {
    json::Object held;
    held.push_back({"earlier", json::Value(std::move(listed))});
    earlier.json = json::to_json(json::Value(std::move(held)));
  }
  return earlier;
}

// Of each visit the push writes, by its id, the commission members its row
// carries: what the visit holds once written, so that one holding the
// cloud's state or a later one is not held aside (sql/changes/0600).
constexpr std::array<std::string_view, 4> kCommissionMembers{"commission_version", "commission_status",
                                                             "commission_paid_at", "commission_payout_id"};
std::string pushed_commissions(std::span<const api::sync::Change> changes) {
  json::Writer out;
  out.begin_object();
  for (const auto& change : changes) {
    if (change.table != "public.patients" || !change.row || change.row->is_null()) continue;
    const auto* id = change.row->find("id");
    if (id == nullptr || id->is_null()) continue;
    const auto* text = id->get_if<std::string>();
    out.key(text ? *text : json::to_json(*id));
    out.begin_object();
    for (auto member : kCommissionMembers) {
      if (const auto* value = change.row->find(member)) {
        out.key(member);
        out.value(*value);
      }
    }
    out.end_object();
  }
  out.end_object();
  return out.take();
}

// The visits the push writes as paid by a payout, whose payouts must stand
// once it is written, by table as ids_by_table gives them; none when none.
std::optional<std::string> visits_paid_by_payouts(std::span<const api::sync::Change> changes) {
  json::Array ids;
  for (const auto& change : changes) {
    if (change.table != "public.patients" || !change.row) continue;
    const auto* payout = change.row->find("commission_payout_id");
    const auto* id = change.row->find("id");
    if (payout && !payout->is_null() && id) ids.push_back(*id);
  }
  if (ids.empty()) return std::nullopt;
  return json::to_json(json::Value(json::Object{{"public.patients", json::Value(std::move(ids))}}));
}

// The one text a statement that returns one value gave.
std::expected<std::string, ApplyError> one_text(std::expected<db::Result, db::DbError> read, std::string_view what) {
  if (!read) return std::unexpected(once_error(read.error()));
  if (read->rows() != 1 || read->is_null(0, 0))
    return std::unexpected(ApplyError{"sync: " + std::string(what) + " could not be read"});
  return std::string(read->row(0).text(0));
}

}  // namespace

std::expected<DoneOnce, ApplyError> DoneOnce::before_writes(db::Tx& tx, std::span<const api::sync::Change> changes,
                                                            const std::string& clinic) {
  DoneOnce once;
  once.clinic_ = clinic;
  once.visits_ = visits_paid_by_payouts(changes);
  if (auto rows = ids_by_table(changes, kOnceTables, false)) {
    auto fresh = one_text(tx.query(kNewRows, db::jsonb(*rows)), "the new rows of a push");
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    once.new_rows_ = std::move(*fresh);
  }
  auto named = named_visits(changes);
  auto changed = ids_by_table(changes, kHeldTables, false);
  auto earlier = earlier_rows(changes);
  once.earlier_versions_ = earlier.changes_versions;
  if (changed || named != "[]") {
    auto held = tx.query(kHeld, db::jsonb(changed.value_or("{}")), db::jsonb(named), clinic,
                         db::jsonb(pushed_commissions(changes)), db::jsonb(earlier.json));
    if (!held) return std::unexpected(once_error(held.error()));
    if (held->rows() != 1) return std::unexpected(ApplyError{"sync: the rows a push changes could not be read"});
    if (!held->is_null(0, 0)) once.held_ = std::string(held->row(0).text(0));
  } else if (earlier.json != "{}") {
    once.held_ = std::move(earlier.json);
  }
  if (once.held_) {
    if (auto taken = tx.savepoint(kBeforeWrites); !taken) return std::unexpected(once_error(taken.error()));
  }
  return once;
}

std::expected<void, ApplyError> DoneOnce::check(db::Tx& tx) const {
  if (!new_rows_ && !held_) return {};
  if (earlier_versions_) {
    if (auto counted = tx.query(kCountEarlier, db::jsonb(*held_)); !counted)
      return std::unexpected(once_error(counted.error()));
  }
  auto found = tx.query(kDoneElsewhere, db::jsonb(new_rows_.value_or("{}")), db::jsonb(held_.value_or("{}")));
  if (!found) return std::unexpected(once_error(found.error()));
  if (found->rows() == 0) return {};
  auto row = found->row(0);
  std::string table(row.text(0));
  std::string key(row.text(1));
  std::string what(row.text(2));
  if (held_) {
    if (auto undone = tx.rollback_to(kBeforeWrites); !undone) return std::unexpected(once_error(undone.error()));
  }
  auto hint = one_text(tx.query(kHint, table, key, what), "the row that stands");
  if (!hint) return std::unexpected(std::move(hint.error()));
  return std::unexpected(ApplyError{"sync: " + table + " " + key + ": " + what + " elsewhere first", false,
                                    std::string(api::sync::kDoneElsewhere), std::move(*hint)});
}

std::expected<void, ApplyError> DoneOnce::settle(db::Tx& tx) const {
  if (new_rows_ || earlier_versions_) {
    if (auto reopened = tx.query(kReopen, db::jsonb(new_rows_.value_or("{}")), db::jsonb(held_.value_or("{}")));
        !reopened)
      return std::unexpected(once_error(reopened.error()));
  }
  if (visits_) {
    if (auto owed = tx.query(kOwedAgain, db::jsonb(*visits_), clinic_); !owed)
      return std::unexpected(once_error(owed.error()));
  }
  return {};
}

}  // namespace zizo::server::sync
