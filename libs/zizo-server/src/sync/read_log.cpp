#include "zizo/server/sync/log.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/server/sync/statements.hpp"

#include <algorithm>

namespace zizo::server::sync {
namespace {

constexpr std::string_view kBound = "select pg_snapshot_xmin(pg_current_snapshot())::text";

// Served on the cloud by the log's (organization_id, tx, seq) index. Ordered
// by the column, not the text alias: "1000" sorts before "999".
constexpr std::string_view kEntries =
    "select l.tx::text as tx, l.seq, l.table_name, l.key from public.zizo_sync_log l where ($1::uuid is null or "
    "l.organization_id = $1::uuid) and l.tx < $2::xid8 and (l.tx, l.seq) > ($3::xid8, $4) and case when $5 then "
    "l.origin is null else l.origin is distinct from $6 end order by l.tx, l.seq limit $7";

}  // namespace

std::expected<std::string, std::string> log_bound(db::Tx& tx) {
  auto bound = tx.query(kBound);
  if (!bound) return std::unexpected(sync_error(bound.error()));
  if (bound->rows() != 1 || bound->is_null(0, 0)) return std::unexpected(std::string("sync: no log bound"));
  return std::string(bound->row(0).text(0));
}

std::expected<LogPage, std::string> read_log(db::Tx& tx, const std::optional<std::string>& organization,
                                             const LogPosition& after, const std::optional<std::string>& origin,
                                             std::int64_t limit) {
  auto bound = log_bound(tx);
  if (!bound) return std::unexpected(bound.error());
  auto rows = tx.query(kEntries, organization ? db::uuid(*organization) : db::null(db::Type::Uuid), *bound, after.tx,
                       after.seq, !origin.has_value(), origin.value_or(""), limit);
  if (!rows) return std::unexpected(sync_error(rows.error()));
  LogPage page;
  LogPosition last;
  for (auto row : *rows) {
    auto seq = row.int64(1);
    auto key = api::json::parse(row.text(3));
    if (!seq || !key) return std::unexpected(std::string("sync: a log entry that cannot be read"));
    last = LogPosition{std::string(row.text(0)), *seq};
    LogEntry entry{std::string(row.text(2)), std::move(*key)};
    std::erase_if(page.entries, [&](const LogEntry& seen) {
      return seen.table_name == entry.table_name && same_json(seen.key, entry.key);
    });
    page.entries.push_back(std::move(entry));
  }
  page.more = rows->rows() >= limit;
  page.next = page.more ? last : LogPosition{*bound, 0};
  return page;
}

}  // namespace zizo::server::sync
