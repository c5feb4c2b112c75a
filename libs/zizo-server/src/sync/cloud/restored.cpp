#include "restored.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/server/sync/statements.hpp"

namespace zizo::server::sync::cloud {
namespace {

namespace json = api::json;

// The places in $2 ([table, key] pairs) of the rows the clinic's log names
// after the position; one pass over the log since then, whatever the push's size.
constexpr std::string_view kChangedSince = R"sql(
  select distinct k.n
    from jsonb_array_elements($2) with ordinality k(v, n)
    join public.zizo_sync_log l on l.table_name = k.v ->> 0 and l.key = k.v -> 1
   where l.organization_id = $1::uuid and (l.tx, l.seq) > ($3::xid8, $4)
)sql";

}  // namespace

std::expected<RestoredPush, std::string> split_restored_push(db::Tx& tx, const std::string& clinic,
                                                             const LogPosition& since,
                                                             std::span<const api::sync::Change> changes) {
  std::string pairs = "[";
  for (const auto& change : changes) {
    if (pairs.size() > 1) pairs += ',';
    pairs += "[" + json::to_json(json::Value(change.table)) + "," + json::to_json(change.key) + "]";
  }
  pairs += "]";
  auto rows = tx.query(kChangedSince, db::uuid(clinic), db::jsonb(std::move(pairs)), since.tx, since.seq);
  if (!rows) return std::unexpected(sync_error(rows.error()));
  std::vector<bool> changed(changes.size(), false);
  for (auto row : *rows) {
    auto place = row.int64(0);
    if (!place || *place < 1 || static_cast<std::size_t>(*place) > changes.size())
      return std::unexpected(std::string("sync: a log entry that cannot be read"));
    changed[*place - 1] = true;
  }
  RestoredPush split;
  std::vector<LogEntry> newer;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (!changed[i]) {
      split.fresh.push_back(changes[i]);
      continue;
    }
    newer.push_back({changes[i].table, json::RawJson::from_compact(json::to_json(changes[i].key))});
  }
  // A row that has left the clinic since is gone from its point of view.
  auto rows_now = changes_for(tx, newer, clinic);
  if (!rows_now) return std::unexpected(rows_now.error());
  split.stale = std::move(*rows_now);
  return split;
}

}  // namespace zizo::server::sync::cloud
