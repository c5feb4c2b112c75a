#include "zizo/workstation/sync/apply_remote.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/sync/tables.hpp"
#include "zizo/server/sync/apply.hpp"
#include "zizo/server/sync/log.hpp"
#include "zizo/server/sync/statements.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

namespace zizo::workstation::sync {
namespace {

namespace json = api::json;
namespace ssync = server::sync;

// Keys of local writes not yet pushed, among the given ones.
constexpr std::string_view kLocalWrites =
    "select distinct l.key::text from public.zizo_sync_log l where l.table_name = $1 and l.origin is null and "
    "(l.tx, l.seq) > ($2::xid8, $3) and l.key in (select jsonb_array_elements($4))";

// Compared as the key columns' own types, so the primary key's index serves it.
std::string lock_statement(std::string_view table, const std::vector<std::string>& keys) {
  std::string match;
  for (const auto& key : keys) {
    if (!match.empty()) match += " and ";
    match += "t." + ssync::quoted_identifier(key) + " = k." + ssync::quoted_identifier(key);
  }
  return "select 1 from " + std::string(table) + " t, jsonb_populate_recordset(null::" + std::string(table) +
         ", $1) k where " + match + " for update of t";
}

bool keyed(const api::sync::Change& change) {
  const auto* object = change.key.get_if<json::Object>();
  return object != nullptr && !object->empty();
}

// The changes of one table whose rows the desks wrote here since the last push.
std::expected<std::vector<bool>, std::string> held_back(server::db::Tx& tx, std::string_view table,
                                                        std::span<const api::sync::Change> changes,
                                                        const ssync::LogPosition& pushed_to) {
  std::vector<bool> held(changes.size(), false);
  auto keys = ssync::primary_key_columns(tx, table);
  if (!keys) return std::unexpected(keys.error());
  if (keys->empty()) return held;
  std::vector<json::Value> of_change;
  std::string list = "[";
  for (const auto& change : changes) {
    json::Value key =
        keyed(change) || !change.row || change.row->is_null() ? change.key : ssync::key_of_row(*keys, *change.row);
    if (list.size() > 1) list += ',';
    list += json::to_json(key);
    of_change.push_back(std::move(key));
  }
  list += ']';
  if (auto locked = tx.query(lock_statement(table, *keys), server::db::jsonb(list)); !locked)
    return std::unexpected(ssync::sync_error(locked.error()));
  auto written = tx.query(kLocalWrites, table, pushed_to.tx, pushed_to.seq, server::db::jsonb(list));
  if (!written) return std::unexpected(ssync::sync_error(written.error()));
  for (auto row : *written) {
    auto key = json::parse(row.text(0));
    if (!key) return std::unexpected(std::string("sync: a log entry that cannot be read"));
    for (std::size_t i = 0; i < of_change.size(); ++i)
      if (ssync::same_json(of_change[i], *key)) held[i] = true;
  }
  return held;
}

}  // namespace

std::expected<std::uint64_t, std::string> apply_remote_changes(server::db::Tx& tx,
                                                               std::span<const api::sync::Change> changes) {
  auto stored = sync_state_get(tx, "pushed_to");
  if (!stored) return std::unexpected(stored.error());
  auto pushed_to = ssync::parse_position(stored->value_or("0.0"));
  if (!pushed_to) return std::unexpected(std::string("pushed_to is not a log position"));
  std::vector<api::sync::Change> kept;
  kept.reserve(changes.size());
  for (const auto& table : api::sync::TABLES) {
    std::vector<api::sync::Change> of_table;
    for (const auto& change : changes)
      if (change.table == table.name) of_table.push_back(change);
    if (of_table.empty()) continue;
    if (table.cloud_only) {
      std::move(of_table.begin(), of_table.end(), std::back_inserter(kept));
      continue;
    }
    auto held = held_back(tx, table.name, of_table, *pushed_to);
    if (!held) return std::unexpected(held.error());
    for (std::size_t i = 0; i < of_table.size(); ++i)
      if (!(*held)[i]) kept.push_back(std::move(of_table[i]));
  }
  return ssync::apply_pulled_changes(tx, kept, std::nullopt, "cloud");
}

}  // namespace zizo::workstation::sync
