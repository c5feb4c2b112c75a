#include "zizo/server/sync/log.hpp"
#include "zizo/server/sync/statements.hpp"

namespace zizo::server::sync {
namespace {

constexpr std::string_view kBound = "select pg_snapshot_xmin(pg_current_snapshot())::text";

// The page in log order, each entry marked when it is its row's latest in the
// page (jsonb equality, as the merge per row needs it). Ordered by the
// column, not the text alias: "1000" sorts before "999". The cloud reads a
// clinic's page through the (organization_id, tx, seq) index, a workstation
// its whole log through (tx, seq): two statements, so that neither plan has
// to serve both.
constexpr std::string_view kClinicPage = R"sql(
  select e.tx::text, e.seq, e.table_name, e.key::text,
         row_number() over (partition by e.table_name, e.key order by e.tx desc, e.seq desc) = 1
    from (select l.tx, l.seq, l.table_name, l.key
            from public.zizo_sync_log l
           where l.organization_id = $1::uuid and l.tx < $2::xid8 and (l.tx, l.seq) > ($3::xid8, $4)
             and case when $5 then l.origin is null else l.origin is distinct from $6 end
           order by l.tx, l.seq
           limit $7) e
   order by e.tx, e.seq
)sql";

constexpr std::string_view kWholePage = R"sql(
  select e.tx::text, e.seq, e.table_name, e.key::text,
         row_number() over (partition by e.table_name, e.key order by e.tx desc, e.seq desc) = 1
    from (select l.tx, l.seq, l.table_name, l.key
            from public.zizo_sync_log l
           where l.tx < $1::xid8 and (l.tx, l.seq) > ($2::xid8, $3)
             and case when $4 then l.origin is null else l.origin is distinct from $5 end
           order by l.tx, l.seq
           limit $6) e
   order by e.tx, e.seq
)sql";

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
  auto rows = organization
                  ? tx.query(kClinicPage, db::uuid(*organization), *bound, after.tx, after.seq, !origin.has_value(),
                             origin.value_or(""), limit)
                  : tx.query(kWholePage, *bound, after.tx, after.seq, !origin.has_value(), origin.value_or(""), limit);
  if (!rows) return std::unexpected(sync_error(rows.error()));
  LogPage page;
  LogPosition last;
  for (auto row : *rows) {
    auto seq = row.int64(1);
    auto latest = row.boolean(4);
    if (!seq || !latest) return std::unexpected(std::string("sync: a log entry that cannot be read"));
    last = LogPosition{std::string(row.text(0)), *seq};
    if (*latest) page.entries.push_back({std::string(row.text(2)), api::json::RawJson::from_stored(row.text(3))});
  }
  page.more = rows->rows() >= limit;
  page.next = page.more ? last : LogPosition{*bound, 0};
  return page;
}

}  // namespace zizo::server::sync
