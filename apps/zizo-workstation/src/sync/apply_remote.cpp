#include "zizo/workstation/sync/apply_remote.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/sync/tables.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/sync/apply.hpp"
#include "zizo/server/sync/log.hpp"
#include "zizo/server/sync/statements.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <vector>

namespace zizo::workstation::sync {
namespace {

namespace json = api::json;
namespace ssync = server::sync;

constexpr std::string_view kLog = "zizo_workstation::sync";

// The places in $3 of the keys with a local write not yet pushed; the log's
// index on the local writes' keys serves each one.
constexpr std::string_view kLocalWrites = R"sql(
  select k.n from jsonb_array_elements($3) with ordinality k(v, n)
   where exists (select from public.zizo_sync_log l
                  where l.table_name = $4 and l.key = k.v and l.origin is null and (l.tx, l.seq) > ($1::xid8, $2))
)sql";

constexpr std::string_view kSetAside = R"sql(
  insert into public.zizo_sync_set_aside as s (table_name, key, row, message, local) values ($1, $2, $3, $4, $5)
  on conflict (table_name, key) do update
    set row = excluded.row, message = excluded.message, local = excluded.local, at = pg_catalog.now()
)sql";

// The cloud's changes set aside of the rows in $2 (keys of table $1).
constexpr std::string_view kSupersededInPage = R"sql(
  delete from public.zizo_sync_set_aside s
   where not s.local and s.table_name = $1 and s.key in (select k.value from jsonb_array_elements($2) k)
)sql";

// The same for $1, [table, key] pairs of any tables.
constexpr std::string_view kSupersededByPush = R"sql(
  delete from public.zizo_sync_set_aside s using jsonb_array_elements($1) k
   where not s.local and s.table_name = k.value ->> 0 and s.key = k.value -> 1
)sql";

// A change refused again is recorded anew, so the next round begins with others.
constexpr std::string_view kToRetry = R"sql(
  select table_name, key::text, row::text from public.zizo_sync_set_aside where not local order by at, id limit $1
)sql";
constexpr std::int64_t kRetriedPerRound = 500;

constexpr std::string_view kPage = "zizo_page";
constexpr std::string_view kOne = "zizo_change";

// Compared as the key columns' own types, so the primary key's index serves it.
std::string lock_statement(std::string_view table, const ssync::TableShape& shape) {
  return "select from " + std::string(table) + " t join jsonb_array_elements($1) k on " + ssync::key_match(shape.keys) +
         " for update of t";
}

bool deletion(const api::sync::Change& change) { return !change.row || change.row->is_null(); }

// A page of the first copy carries rows without keys: the key is the row's.
json::Value key_of(const api::sync::Change& change, const ssync::TableShape& shape) {
  const auto* object = change.key.get_if<json::Object>();
  if ((object != nullptr && !object->empty()) || deletion(change)) return change.key;
  return ssync::key_of_row(shape.keys, *change.row);
}

// The keys of the changes of one table, at `places`, as a JSON array.
std::string key_list(const ssync::TableShape& shape, std::span<const api::sync::Change> changes,
                     std::span<const std::size_t> places) {
  std::string list = "[";
  for (auto place : places) {
    if (list.size() > 1) list += ',';
    list += json::to_json(key_of(changes[place], shape));
  }
  list += ']';
  return list;
}

// Marks in `held` the changes (of one table, at `places`, their keys in
// `list`) that name a row the desks wrote here since the last push.
std::expected<void, std::string> hold_back(server::db::Tx& tx, std::string_view table, const ssync::TableShape& shape,
                                           std::string list, std::span<const std::size_t> places,
                                           const ssync::LogPosition& pushed_to, std::vector<bool>& held) {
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

// The page refused as a whole: each change in a savepoint of its own, those
// the database refuses set aside.
std::expected<RemoteApplied, std::string> change_by_change(server::db::Tx& tx,
                                                           std::span<const api::sync::Change> changes,
                                                           const ssync::TableShapes& shapes) {
  RemoteApplied applied;
  for (const auto& change : changes) {
    if (auto saved = tx.savepoint(kOne); !saved) return std::unexpected(ssync::sync_error(saved.error()));
    auto written = ssync::write_changes(tx, std::span(&change, 1), shapes);
    if (written) {
      applied.written += *written;
      if (auto released = tx.release(kOne); !released) return std::unexpected(ssync::sync_error(released.error()));
      continue;
    }
    if (written.error().for_the_moment) return std::unexpected(std::move(written.error().text));
    // A connection that broke meanwhile fails here too, and sets nothing aside.
    if (auto back = tx.rollback_to(kOne); !back) return std::unexpected(ssync::sync_error(back.error()));
    auto shape = shapes.find(change.table);
    SetAside kept{change.table, shape == shapes.end() ? change.key : key_of(change, shape->second),
                  deletion(change) ? std::nullopt : change.row, std::move(written.error().text)};
    if (auto recorded = record_set_aside(tx, kept); !recorded) return std::unexpected(recorded.error());
    applied.set_aside.push_back(std::move(kept));
  }
  return applied;
}

}  // namespace

std::expected<RemoteApplied, std::string> apply_remote_changes(server::db::Tx& tx,
                                                               std::vector<api::sync::Change> changes) {
  auto stored = sync_state_get(tx, "pushed_to");
  if (!stored) return std::unexpected(stored.error());
  auto pushed_to = ssync::parse_position(stored->value_or("0.0"));
  if (!pushed_to) return std::unexpected(std::string("pushed_to is not a log position"));
  // The changes of each synced table, by place.
  std::vector<std::string_view> tables;
  std::vector<std::vector<std::size_t>> places;
  for (const auto& table : api::sync::TABLES) {
    std::vector<std::size_t> of_table;
    for (std::size_t i = 0; i < changes.size(); ++i)
      if (changes[i].table == table.name) of_table.push_back(i);
    if (of_table.empty()) continue;
    tables.push_back(table.name);
    places.push_back(std::move(of_table));
  }
  ssync::TableShapes shapes;
  if (!tables.empty()) {
    auto read = ssync::table_shapes(tx, tables);
    if (!read) return std::unexpected(read.error());
    shapes = std::move(*read);
    std::vector<bool> held(changes.size(), false);
    for (std::size_t t = 0; t < tables.size(); ++t) {
      const auto& shape = shapes.at(std::string(tables[t]));
      if (shape.keys.empty()) continue;
      auto list = key_list(shape, changes, places[t]);
      // Written or held back for a desk's later write, each change is newer
      // than one of its row set aside before; one refused now is set aside anew.
      if (auto dropped = tx.query(kSupersededInPage, tables[t], server::db::jsonb(list)); !dropped)
        return std::unexpected(ssync::sync_error(dropped.error()));
      if (api::sync::sync_table_by_name(tables[t])->cloud_only) continue;
      if (auto marked = hold_back(tx, tables[t], shape, std::move(list), places[t], *pushed_to, held); !marked)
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
  if (auto ready = ssync::prepare_apply(tx, "cloud"); !ready) return std::unexpected(std::move(ready.error().text));
  if (auto saved = tx.savepoint(kPage); !saved) return std::unexpected(ssync::sync_error(saved.error()));
  auto whole = ssync::write_changes(tx, changes, shapes);
  if (whole) {
    if (auto released = tx.release(kPage); !released) return std::unexpected(ssync::sync_error(released.error()));
    return RemoteApplied{*whole, {}};
  }
  if (whole.error().for_the_moment) return std::unexpected(std::move(whole.error().text));
  if (auto back = tx.rollback_to(kPage); !back) return std::unexpected(ssync::sync_error(back.error()));
  return change_by_change(tx, changes, shapes);
}

std::expected<std::uint64_t, std::string> retry_set_aside(server::db::Pool& pool) {
  auto tx = server::db::Tx::begin(pool);
  if (!tx) return std::unexpected(tx.error().text());
  auto rows = tx->query(kToRetry, kRetriedPerRound);
  if (!rows) return std::unexpected(ssync::sync_error(rows.error()));
  if (rows->rows() == 0) return 0;
  std::vector<api::sync::Change> changes;
  changes.reserve(rows->rows());
  for (auto row : *rows) {
    auto key = json::parse(row.text(1));
    if (!key) return std::unexpected(std::string("sync: a change set aside that cannot be read"));
    std::optional<json::Value> written;
    if (!row.is_null(2)) {
      auto parsed = json::parse(row.text(2));
      if (!parsed) return std::unexpected(std::string("sync: a change set aside that cannot be read"));
      written = std::move(*parsed);
    }
    changes.push_back({std::string(row.text(0)), std::move(*key), std::move(written)});
  }
  auto tried = changes.size();
  auto applied = apply_remote_changes(*tx, std::move(changes));
  if (!applied) return std::unexpected(applied.error());
  if (auto done = tx->commit(); !done) return std::unexpected(done.error().text());
  auto left = tried - applied->set_aside.size();
  if (left > 0) log::info(kLog, "sync: {} changes set aside before are written or superseded now", left);
  return left;
}

std::expected<void, std::string> drop_superseded(server::db::Tx& tx, std::string pairs) {
  if (auto dropped = tx.query(kSupersededByPush, server::db::jsonb(std::move(pairs))); !dropped)
    return std::unexpected(ssync::sync_error(dropped.error()));
  return {};
}

std::expected<void, std::string> record_set_aside(server::db::Tx& tx, const SetAside& change) {
  auto row = change.row ? server::db::jsonb(json::to_json(*change.row)) : server::db::null(server::db::Type::Jsonb);
  if (auto kept = tx.query(kSetAside, change.table, server::db::jsonb(json::to_json(change.key)), row, change.reason,
                           change.local);
      !kept)
    return std::unexpected(ssync::sync_error(kept.error()));
  return {};
}

void log_set_aside(const std::vector<SetAside>& changes) {
  for (const auto& change : changes)
    log::warn(kLog, "sync: set aside {} {}: {}", change.table, json::to_json(change.key), change.reason);
}

}  // namespace zizo::workstation::sync
