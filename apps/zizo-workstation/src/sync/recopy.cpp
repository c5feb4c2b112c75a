#include "zizo/workstation/sync/recopy.hpp"

#include "zizo/api/sync/tables.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/sync/apply.hpp"
#include "zizo/server/sync/log.hpp"
#include "zizo/server/sync/statements.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <algorithm>

namespace zizo::workstation::sync {
namespace {

namespace ssync = server::sync;

constexpr std::string_view kLog = "zizo_workstation::sync";

// A row's key as the capture trigger logs it.
std::string logged_key(const ssync::TableShape& shape) {
  std::string out = "jsonb_build_object(";
  for (std::size_t i = 0; i < shape.keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += ssync::quoted_literal(shape.keys[i].name) + ", t." + ssync::quoted_identifier(shape.keys[i].name);
  }
  return out + ")";
}

// $1 the table, $2 the copy's start, $3 and $4 `pushed_to`. The copy's own
// writes are logged with origin "cloud" after the start; a desk's write not
// yet pushed, with no origin after `pushed_to`. A row the cloud refused
// (parked) is this PC's own, kept for support to look at however the
// database starts over.
std::string removal(std::string_view table, const ssync::TableShape& shape) {
  auto key = logged_key(shape);
  return "delete from " + std::string(table) +
         " t where not exists (select from public.zizo_sync_log l where l.table_name = $1 and l.key = " + key +
         " and (l.origin = 'cloud' and l.tx > $2::xid8 or l.origin is null and (l.tx, l.seq) > ($3::xid8, $4)))"
         " and not exists (select from public.zizo_sync_set_aside s where s.table_name = $1 and s.key = " +
         key + ") and not exists (select from public.zizo_sync_parked p where p.table_name = $1 and p.key = " + key +
         ")";
}

}  // namespace

std::expected<std::string, std::string> recopy_start(server::db::Pool& pool) {
  auto tx = server::db::Tx::begin(pool);
  if (!tx) return std::unexpected(tx.error().text());
  auto rows = tx->query("select pg_catalog.pg_current_xact_id()::text");
  if (!rows) return std::unexpected(rows.error().text());
  std::string start(rows->row(0).text(0));
  if (auto done = tx->commit(); !done) return std::unexpected(done.error().text());
  return start;
}

std::expected<void, std::string> remove_rows_not_copied(server::db::Pool& pool, std::string_view start) {
  for (const auto& table : api::sync::TABLES) {
    auto tx = server::db::Tx::begin(pool);
    if (!tx) return std::unexpected(tx.error().text());
    auto stored = sync_state_get(*tx, "pushed_to");
    if (!stored) return std::unexpected(stored.error());
    auto pushed_to = ssync::parse_position(stored->value_or("0.0"));
    if (!pushed_to) return std::unexpected(std::string("pushed_to is not a log position"));
    const std::string_view names[] = {table.name};
    auto shapes = ssync::table_shapes(*tx, names);
    if (!shapes) return std::unexpected(shapes.error());
    const auto& shape = shapes->begin()->second;
    // A row whose every column is in its key is not written again when the
    // copy meets it, so no entry tells that the cloud still has it.
    bool logged_when_copied = std::any_of(shape.columns.begin(), shape.columns.end(), [&](const ssync::Column& c) {
      return !c.generated && !shape.in_key(c.name);
    });
    if (shape.keys.empty() || !logged_when_copied) continue;
    if (auto ready = ssync::prepare_apply(*tx, "cloud"); !ready) return std::unexpected(ready.error().text);
    auto removed = tx->query(removal(table.name, shape), table.name, start, pushed_to->tx, pushed_to->seq);
    if (!removed) return std::unexpected(ssync::sync_error(removed.error()));
    if (auto done = tx->commit(); !done) return std::unexpected(done.error().text());
    if (removed->affected() > 0)
      log::info(kLog, "sync: removed {} rows of {} the cloud no longer has", removed->affected(), table.name);
  }
  return {};
}

}  // namespace zizo::workstation::sync
