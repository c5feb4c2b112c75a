#include "zizo/workstation/sync/apply_remote.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/api/sync/tables.hpp"
#include "zizo/server/sync/apply.hpp"
#include "zizo/server/sync/log.hpp"
#include "zizo/server/sync/statements.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <vector>

namespace zizo::workstation::sync {
namespace {

namespace json = api::json;
namespace ssync = server::sync;

// The places in $3 of the keys with a local write not yet pushed; the log's
// index on the local writes' keys serves each one.
constexpr std::string_view kLocalWrites = R"sql(
  select k.n from jsonb_array_elements($3) with ordinality k(v, n)
   where exists (select from public.zizo_sync_log l
                  where l.table_name = $4 and l.key = k.v and l.origin is null and (l.tx, l.seq) > ($1::xid8, $2))
)sql";

// Compared as the key columns' own types, so the primary key's index serves it.
std::string lock_statement(std::string_view table, const ssync::TableShape& shape) {
  return "select from " + std::string(table) + " t join jsonb_array_elements($1) k on " + ssync::key_match(shape.keys) +
         " for update of t";
}

bool keyed(const api::sync::Change& change) {
  const auto* object = change.key.get_if<json::Object>();
  return object != nullptr && !object->empty();
}

// Marks in `held` the changes (of one table, at `places`) that name a row the
// desks wrote here since the last push.
std::expected<void, std::string> hold_back(server::db::Tx& tx, std::string_view table, const ssync::TableShape& shape,
                                           std::span<const api::sync::Change> changes,
                                           std::span<const std::size_t> places, const ssync::LogPosition& pushed_to,
                                           std::vector<bool>& held) {
  if (shape.keys.empty()) return {};
  std::string list = "[";
  for (auto place : places) {
    const auto& change = changes[place];
    if (list.size() > 1) list += ',';
    // A page of the first copy carries rows without keys.
    list += keyed(change) || !change.row || change.row->is_null()
                ? json::to_json(change.key)
                : json::to_json(ssync::key_of_row(shape.keys, *change.row));
  }
  list += ']';
  if (auto locked = tx.query(lock_statement(table, shape), server::db::jsonb(list)); !locked)
    return std::unexpected(ssync::sync_error(locked.error()));
  auto written = tx.query(kLocalWrites, pushed_to.tx, pushed_to.seq, server::db::jsonb(std::move(list)), table);
  if (!written) return std::unexpected(ssync::sync_error(written.error()));
  for (auto row : *written) {
    auto place = row.int64(0);
    if (!place || *place < 1 || static_cast<std::size_t>(*place) > places.size())
      return std::unexpected(std::string("sync: a log entry that cannot be read"));
    held[places[*place - 1]] = true;
  }
  return {};
}

}  // namespace

std::expected<std::uint64_t, std::string> apply_remote_changes(server::db::Tx& tx,
                                                               std::vector<api::sync::Change> changes) {
  auto stored = sync_state_get(tx, "pushed_to");
  if (!stored) return std::unexpected(stored.error());
  auto pushed_to = ssync::parse_position(stored->value_or("0.0"));
  if (!pushed_to) return std::unexpected(std::string("pushed_to is not a log position"));
  // The changes of each table the desks write, by place.
  std::vector<std::string_view> tables;
  std::vector<std::vector<std::size_t>> places;
  for (const auto& table : api::sync::TABLES) {
    if (table.cloud_only) continue;
    std::vector<std::size_t> of_table;
    for (std::size_t i = 0; i < changes.size(); ++i)
      if (changes[i].table == table.name) of_table.push_back(i);
    if (of_table.empty()) continue;
    tables.push_back(table.name);
    places.push_back(std::move(of_table));
  }
  if (!tables.empty()) {
    auto shapes = ssync::table_shapes(tx, tables);
    if (!shapes) return std::unexpected(shapes.error());
    std::vector<bool> held(changes.size(), false);
    for (std::size_t t = 0; t < tables.size(); ++t) {
      if (auto marked =
              hold_back(tx, tables[t], shapes->at(std::string(tables[t])), changes, places[t], *pushed_to, held);
          !marked)
        return std::unexpected(marked.error());
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      if (held[i]) continue;
      if (kept != i) changes[kept] = std::move(changes[i]);
      ++kept;
    }
    changes.resize(kept);
  }
  return ssync::apply_pulled_changes(tx, changes, std::nullopt, "cloud");
}

}  // namespace zizo::workstation::sync
