#include "restored.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/server/sync/statements.hpp"

namespace zizo::server::sync::cloud {
namespace {

namespace json = api::json;

// The places in $2 ([table, key] pairs) of the rows the clinic's log names
// after the position, and whether every such entry came from this
// workstation's own pushes ($5); one pass over the log since then, whatever
// the push's size.
constexpr std::string_view kChangedSince = R"sql(
  select k.n, bool_and(l.origin is not distinct from $5)
    from jsonb_array_elements($2) with ordinality k(v, n)
    join public.zizo_sync_log l on l.table_name = k.v ->> 0 and l.key = k.v -> 1
   where l.organization_id = $1::uuid and (l.tx, l.seq) > ($3::xid8, $4)
   group by k.n
)sql";

// The places in $1 ([pushed, cloud's] time pairs) where the pushed one is the later.
constexpr std::string_view kLaterEdits = R"sql(
  select e.n from jsonb_array_elements($1) with ordinality e(v, n)
   where (e.v ->> 0)::timestamptz > (e.v ->> 1)::timestamptz
)sql";

// A row's time of its last edit, as its writers stamp it; a desk's row
// changes only as the desk is seen.
const json::Value* edited_at(const std::optional<json::Value>& row) {
  if (!row) return nullptr;
  for (std::string_view stamp : {"updated_at", "last_seen_at"}) {
    const auto* at = row->find(stamp);
    if (at && at->get_if<std::string>()) return at;
  }
  return nullptr;
}

// Of the changes the cloud's row changed after, the ones made after the
// cloud's row, where only this workstation changed it since: the copy the
// PC was put back from and the original pushed under one workstation, and
// the one edited last holds, whichever pushed first. An edit made elsewhere
// since still wins over this PC's. Their places in `newer`.
std::expected<std::vector<bool>, std::string> made_later(db::Tx& tx, std::span<const api::sync::Change> pushed,
                                                        std::span<const api::sync::Change> cloud,
                                                        const std::vector<bool>& own_only) {
  std::vector<bool> later(pushed.size(), false);
  std::string pairs = "[";
  std::vector<std::size_t> places;
  for (std::size_t i = 0; i < pushed.size(); ++i) {
    const auto* ours = edited_at(pushed[i].row);
    const auto* theirs = edited_at(cloud[i].row);
    if (!own_only[i] || !ours || !theirs) continue;
    if (pairs.size() > 1) pairs += ',';
    pairs += "[" + json::to_json(*ours) + "," + json::to_json(*theirs) + "]";
    places.push_back(i);
  }
  if (places.empty()) return later;
  auto rows = tx.query(kLaterEdits, db::jsonb(pairs + "]"));
  if (!rows) return std::unexpected(sync_error(rows.error()));
  for (auto row : *rows) {
    auto place = row.int64(0);
    if (!place || *place < 1 || static_cast<std::size_t>(*place) > places.size())
      return std::unexpected(std::string("sync: a time that cannot be read"));
    later[places[*place - 1]] = true;
  }
  return later;
}

}  // namespace

std::expected<RestoredPush, std::string> split_restored_push(db::Tx& tx, const std::string& clinic,
                                                             const std::string& workstation, const LogPosition& since,
                                                             std::span<const api::sync::Change> changes) {
  std::string pairs = "[";
  for (const auto& change : changes) {
    if (pairs.size() > 1) pairs += ',';
    pairs += "[" + json::to_json(json::Value(change.table)) + "," + json::to_json(change.key) + "]";
  }
  pairs += "]";
  auto rows = tx.query(kChangedSince, db::uuid(clinic), db::jsonb(std::move(pairs)), since.tx, since.seq, workstation);
  if (!rows) return std::unexpected(sync_error(rows.error()));
  std::vector<bool> changed(changes.size(), false);
  std::vector<bool> own(changes.size(), false);
  for (auto row : *rows) {
    auto place = row.int64(0);
    if (!place || *place < 1 || static_cast<std::size_t>(*place) > changes.size())
      return std::unexpected(std::string("sync: a log entry that cannot be read"));
    changed[*place - 1] = true;
    own[*place - 1] = row.boolean(1).value_or(false);
  }
  RestoredPush split;
  std::vector<LogEntry> newer;
  std::vector<api::sync::Change> pushed;
  std::vector<bool> own_only;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (!changed[i]) {
      split.fresh.push_back(changes[i]);
      continue;
    }
    newer.push_back({changes[i].table, json::RawJson::from_compact(json::to_json(changes[i].key))});
    pushed.push_back(changes[i]);
    own_only.push_back(own[i]);
  }
  // A row that has left the clinic since is gone from its point of view.
  auto rows_now = changes_for(tx, newer, clinic);
  if (!rows_now) return std::unexpected(rows_now.error());
  auto later = made_later(tx, pushed, *rows_now, own_only);
  if (!later) return std::unexpected(later.error());
  for (std::size_t i = 0; i < pushed.size(); ++i) {
    if ((*later)[i])
      split.fresh.push_back(std::move(pushed[i]));
    else
      split.stale.push_back(std::move((*rows_now)[i]));
  }
  return split;
}

}  // namespace zizo::server::sync::cloud
