#include "zizo/server/sync/apply.hpp"

#include "consent_kinds.hpp"
#include "done_once.hpp"
#include "money_figures.hpp"
#include "references.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/sync/tables.hpp"
#include "zizo/server/db/error.hpp"
#include "zizo/server/sync/statements.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <vector>

namespace zizo::server::sync {
namespace {

constexpr std::string_view kSettings =
    "select set_config('role', 'service_role', true), set_config('session_replication_role', 'replica', true), "
    "set_config('zizo.origin', $1, true)";

// The rules a clinic's stored rows keep on a PC's push (a payment's money,
// a write-off's approval) wait for every write of the changes, so that a row
// naming another clinic's row is refused in those words first; here they
// are checked, and a refusal is the changes' (sql/changes/0565).
constexpr std::string_view kRulesHold = "select public.zizo_sync_rules_hold()";

bool deleted(const api::sync::Change& change) { return !change.row || change.row->is_null(); }

ApplyError failed(const db::DbError& error) { return {sync_error(error), db::failed_for_the_moment(error)}; }

// The tables whose ids come from the counter every clinic shares, by the
// entity the cloud hands blocks of (sql/changes/0480).
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kNumbered{{
    {"public.patients", "patients"},
    {"public.patient_profiles", "patient_profiles"},
}};

std::optional<std::string_view> numbered_entity(std::string_view table) {
  for (const auto& [name, entity] : kNumbered)
    if (name == table) return entity;
  return std::nullopt;
}

// A row that keeps a uuid of its own beside its key (a visit, a person) is
// known by it, when the rows received carry it: another uuid under the same
// key is another row.
bool known_by_uuid(const TableShape& shape, bool carried) {
  return carried && !shape.in_key("uuid") &&
         std::any_of(shape.columns.begin(), shape.columns.end(), [](const Column& c) { return c.name == "uuid"; });
}

// What a clinic's written row of `table` does amiss, each an expression over
// the row `t` as the database stored it: whether it is another clinic's
// (`elsewhere`, of_another_clinic); and, as the refusal words it, a new visit
// or person under an id not handed to the clinic (an inserted row's xmax is
// none), apart since the PC acts on it, or a reference to a row it may not
// name.
struct Faults {
  std::string elsewhere = "false";
  std::string number = "null::text";
  std::string references = "null::text";
};
// A column that no row received holds a value in names nothing in any row
// written: a row received without it is a new row, with the column's default
// (no reference has one), or a stored row whose column the push leaves as it
// was. Its check is left out of the statement, which is planned again at
// every push (the replica mode it is written in empties the plan cache).
Faults faults_of(const api::sync::SyncTable& table, const References& references,
                 const std::vector<const api::json::Value*>& rows) {
  Faults faults;
  faults.elsewhere = of_another_clinic(table, "$2");
  if (auto entity = numbered_entity(table.name))
    faults.number = "case when t.xmax = 0 and not public.zizo_number_handed($2::uuid, " + quoted_literal(*entity) +
                    ", t.id) then 'a new row under an id this clinic was not handed' end";
  std::vector<std::string> named;
  if (auto listed = references.find(std::string(table.name)); listed != references.end()) {
    std::unordered_set<std::string_view> held;
    for (const auto* row : rows) {
      if (const auto* members = row->get_if<api::json::Object>())
        for (const auto& member : *members)
          if (!member.value.is_null()) held.insert(member.key);
    }
    for (const auto& reference : listed->second)
      if (held.contains(reference.column)) named.push_back(reference.fault);
  }
  if (!named.empty()) faults.references = named.size() == 1 ? named.front() : "coalesce(" + joined(named, ", ") + ")";
  return faults;
}

// What one table's upsert did: the rows it wrote, and with a clinic whether
// one of them is another clinic's, and the first of them that does something
// else amiss (faults_of), as the refusal that tells it, and whether that is
// its number.
struct Upserted {
  std::uint64_t written = 0;
  bool elsewhere = false;
  std::optional<std::string> named_amiss;
  bool number_amiss = false;
};

// The upsert of one table: every received row in one statement, the rows
// read into the table's row type from their JSON text in one pass (json's
// reader neither sorts keys nor builds a value first, as jsonb's does). With
// a clinic, an existing row is overwritten only when it is the clinic's and,
// for a row known by its uuid, the same row; and the rows written are read
// back by the same statement for what they do amiss (`fault`, over the row
// `t`: faults_of). What is passed over is told by passed_over, from the rows
// as they then stand.
std::expected<Upserted, ApplyError> upsert(db::Tx& tx, const api::sync::SyncTable& table, const TableShape& shape,
                                           const std::vector<const api::json::Value*>& rows,
                                           const std::optional<std::string>& clinic,
                                           const std::optional<Faults>& faults) {
  std::unordered_set<std::string_view> carried;
  for (const auto* row : rows) {
    if (const auto* members = row->get_if<api::json::Object>())
      for (const auto& member : *members) carried.insert(member.key);
  }
  std::vector<std::string> present;
  std::vector<std::string> read;
  std::vector<std::string> sets;
  for (const auto& column : shape.columns) {
    if (column.generated || !carried.contains(column.name)) continue;
    auto quoted = quoted_identifier(column.name);
    present.push_back(quoted);
    read.push_back("r." + quoted);
    if (!shape.in_key(column.name)) sets.push_back(quoted + " = excluded." + quoted);
  }
  std::vector<std::string> keys;
  std::vector<std::string> key_members;
  for (const auto& key : shape.keys) {
    keys.push_back(quoted_identifier(key.name));
    key_members.push_back(quoted_literal(key.name) + ", t." + quoted_identifier(key.name));
  }
  std::string name(table.name);
  std::string action = sets.empty() ? "do nothing" : "do update set " + joined(sets, ", ");
  std::string filter;
  if (clinic) {
    if (!sets.empty()) {
      filter = " where " + clinic_match(table, "$2");
      if (known_by_uuid(shape, carried.contains("uuid"))) filter += " and t.uuid = excluded.uuid";
    }
  }
  std::string sql = "insert into " + name + " as t (" + joined(present, ", ") + ") select " + joined(read, ", ") +
                    " from json_populate_recordset(null::" + name + ", $1) r on conflict (" + joined(keys, ", ") +
                    ") " + action + filter;
  if (!faults) {
    auto written = tx.query(sql, db::json(json_array(rows)), clinic.value_or(""));
    if (!written) return std::unexpected(failed(written.error()));
    return Upserted{static_cast<std::uint64_t>(written->affected())};
  }
  auto checked =
      tx.query("with w as (" + sql + " returning " + faults->number + " as number, " + faults->references +
                   " as named, jsonb_build_object(" + joined(key_members, ", ") + ") as key, " + faults->elsewhere +
                   " as elsewhere) select count(*), (pg_catalog.array_agg(key::text || ': ' ||"
                   " coalesce(number, named)) filter (where coalesce(number, named) is not null))[1],"
                   " (pg_catalog.array_agg(number is not null) filter"
                   " (where coalesce(number, named) is not null))[1], pg_catalog.bool_or(elsewhere) from w",
               db::json(json_array(rows)), clinic.value_or(""));
  if (!checked) return std::unexpected(failed(checked.error()));
  auto row = checked->row(0);
  Upserted upserted{static_cast<std::uint64_t>(row.int64(0).value_or(0))};
  upserted.elsewhere = row.boolean(3).value_or(false);
  if (!row.is_null(1)) upserted.named_amiss = "sync: " + name + " " + std::string(row.text(1));
  upserted.number_amiss = row.boolean(2).value_or(false);
  return upserted;
}

// Why a clinic's rows that the upsert passed over were not written: the
// first of them, refused. None when every row stands as received (a row
// whose every column is its key, received again).
std::expected<void, ApplyError> passed_over(db::Tx& tx, const api::sync::SyncTable& table, const TableShape& shape,
                                            const std::vector<const api::json::Value*>& rows,
                                            const std::string& clinic) {
  bool by_uuid = known_by_uuid(
      shape, std::any_of(rows.begin(), rows.end(), [](const auto* row) { return row->find("uuid") != nullptr; }));
  // A row the upsert met under the key is there, whether it wrote it or not.
  std::string ours = clinic_match(table, "$2");
  std::string sql = "select k.n, not (" + ours + ") from jsonb_array_elements($1) with ordinality k(v, n) join " +
                    std::string(table.name) + " t on " + key_match(shape.keys, "k.v") + " where not (" + ours + ")" +
                    (by_uuid ? " or t.uuid is distinct from (k.v ->> 'uuid')::uuid" : "") + " limit 1";
  auto found = tx.query(sql, db::jsonb(json_array(rows)), clinic);
  if (!found) return std::unexpected(failed(found.error()));
  if (found->rows() == 0) return {};
  auto row = found->row(0);
  auto place = row.int64(0).value_or(0);
  if (place < 1 || static_cast<std::size_t>(place) > rows.size())
    return std::unexpected(ApplyError{"sync: a row that cannot be told apart"});
  std::string which = std::string(table.name) + " " +
                      api::json::to_json(key_of_row(shape.keys, *rows[static_cast<std::size_t>(place - 1)]));
  // A visit or person of the PC's own under an id another row took first
  // lands under a new one (api::sync::kNumberTaken); another key is no
  // number a PC took from its blocks.
  auto reason = numbered_entity(table.name) ? std::optional<std::string>(api::sync::kNumberTaken) : std::nullopt;
  if (row.boolean(1).value_or(false))
    return std::unexpected(ApplyError{"sync: " + which + ": that key is another clinic's row", false, reason});
  return std::unexpected(
      ApplyError{"sync: " + which + ": another row of this clinic holds that number", false, reason});
}

std::expected<std::uint64_t, ApplyError> remove(db::Tx& tx, const api::sync::SyncTable& table, const TableShape& shape,
                                                const std::vector<const api::json::Value*>& gone,
                                                const std::optional<std::string>& clinic) {
  std::string sql =
      "delete from " + std::string(table.name) + " t using jsonb_array_elements($1) k where " + key_match(shape.keys);
  if (clinic) sql += " and " + clinic_match(table, "$2");
  auto removed = tx.query(sql, db::jsonb(json_array(gone)), clinic.value_or(""));
  if (!removed) return std::unexpected(failed(removed.error()));
  return static_cast<std::uint64_t>(removed->affected());
}

// The tables the changes name, in the sync's order.
std::vector<std::string_view> tables_named(std::span<const api::sync::Change> changes) {
  std::vector<std::string_view> names;
  for (const auto& table : api::sync::TABLES) {
    if (std::any_of(changes.begin(), changes.end(), [&](const auto& change) { return change.table == table.name; }))
      names.push_back(table.name);
  }
  return names;
}

// The tables in the order their rows are written: the sync's, but that a
// consent is written once the rows it may name are (consent_kinds.hpp).
std::vector<const api::sync::SyncTable*> write_order() {
  std::vector<const api::sync::SyncTable*> order;
  const api::sync::SyncTable* consents = nullptr;
  for (const auto& table : api::sync::TABLES) {
    if (table.name == "public.messaging_consents")
      consents = &table;
    else
      order.push_back(&table);
  }
  if (consents) order.push_back(consents);
  return order;
}

// A clinic's push: the clinic, and what its rows may name.
struct Confined {
  const std::string& clinic;
  const References& references;
};

std::expected<std::uint64_t, ApplyError> write_all(db::Tx& tx, std::span<const api::sync::Change> changes,
                                                   const TableShapes& shapes, const std::optional<Confined>& confined) {
  std::optional<std::string> clinic;
  if (confined) clinic = confined->clinic;
  auto figures = MoneyFigures::before_writes(tx, changes, clinic);
  if (!figures) return std::unexpected(std::move(figures.error()));
  std::optional<DoneOnce> once;
  if (confined) {
    auto read = DoneOnce::before_writes(tx, changes, confined->clinic);
    if (!read) return std::unexpected(std::move(read.error()));
    once = std::move(*read);
  }
  std::uint64_t count = 0;
  static const auto order = write_order();
  for (const auto* in_order : order) {
    const auto& table = *in_order;
    std::string_view name = table.name;
    std::vector<const api::json::Value*> rows;
    std::vector<const api::json::Value*> gone;
    for (const auto& change : changes) {
      if (change.table != name) continue;
      if (deleted(change))
        gone.push_back(&change.key);
      else
        rows.push_back(&*change.row);
    }
    if (rows.empty() && gone.empty()) continue;
    auto shape = shapes.find(std::string(name));
    if (shape == shapes.end()) return std::unexpected(ApplyError{"sync: no shape of " + std::string(name)});
    // Which clinic a row is of is read from the row the upsert stored; a row
    // that names none is refused before.
    const ApplyError elsewhere{"sync: a " + std::string(name) + " row of another clinic"};
    if (clinic && !std::all_of(rows.begin(), rows.end(), [&](const auto* row) { return names_a_clinic(table, *row); }))
      return std::unexpected(elsewhere);
    std::optional<std::vector<api::json::Value>> with_kinds;
    if (clinic && name == "public.messaging_consents" && !rows.empty()) {
      auto decided = consents_with_kinds(tx, rows, *clinic);
      if (!decided) return std::unexpected(std::move(decided.error()));
      with_kinds = std::move(*decided);
      if (with_kinds)
        for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = &(*with_kinds)[i];
    }
    if (!rows.empty()) {
      std::optional<Faults> faults;
      if (confined && !shape->second.keys.empty()) faults = faults_of(table, confined->references, rows);
      auto upserted = upsert(tx, table, shape->second, rows, clinic, faults);
      if (!upserted) return std::unexpected(upserted.error());
      if (upserted->elsewhere) return std::unexpected(elsewhere);
      count += upserted->written;
      if (confined && !shape->second.keys.empty() && upserted->written < rows.size()) {
        if (auto told = passed_over(tx, table, shape->second, rows, *clinic); !told)
          return std::unexpected(told.error());
      }
      if (upserted->named_amiss)
        return std::unexpected(
            ApplyError{std::move(*upserted->named_amiss), false,
                       upserted->number_amiss ? std::optional<std::string>(api::sync::kNumberTaken) : std::nullopt});
    }
    if (!gone.empty()) {
      auto removed = remove(tx, table, shape->second, gone, clinic);
      if (!removed) return std::unexpected(removed.error());
      count += *removed;
    }
  }
  if (auto held = tx.query(kRulesHold); !held) return std::unexpected(failed(held.error()));
  if (auto followed = figures->follow(tx); !followed) return std::unexpected(std::move(followed.error()));
  if (once) {
    if (auto checked = once->check(tx); !checked) return std::unexpected(std::move(checked.error()));
    if (auto settled = once->settle(tx); !settled) return std::unexpected(std::move(settled.error()));
  }
  return count;
}

}  // namespace

std::expected<std::uint64_t, ApplyError> write_changes(db::Tx& tx, std::span<const api::sync::Change> changes,
                                                       const std::optional<std::string>& clinic) {
  auto names = tables_named(changes);
  if (names.empty()) return 0;
  auto shapes = table_shapes(tx, names);
  if (!shapes) return std::unexpected(ApplyError{shapes.error()});
  if (!clinic) return write_all(tx, changes, *shapes, std::nullopt);
  auto references = pushed_tables_references(tx);
  if (!references) return std::unexpected(std::move(references.error()));
  return write_all(tx, changes, *shapes, Confined{*clinic, **references});
}

std::expected<std::uint64_t, ApplyError> write_changes(db::Tx& tx, std::span<const api::sync::Change> changes,
                                                       const TableShapes& shapes) {
  return write_all(tx, changes, shapes, std::nullopt);
}

std::expected<void, ApplyError> prepare_apply(db::Tx& tx, std::string_view origin) {
  if (auto set = tx.query(kSettings, origin); !set) return std::unexpected(failed(set.error()));
  return {};
}

std::expected<std::uint64_t, ApplyError> apply_pulled_changes(db::Tx& tx, std::span<const api::sync::Change> changes,
                                                              const std::optional<std::string>& clinic,
                                                              std::string_view origin) {
  if (auto ready = prepare_apply(tx, origin); !ready) return std::unexpected(std::move(ready.error()));
  return write_changes(tx, changes, clinic);
}

}  // namespace zizo::server::sync
