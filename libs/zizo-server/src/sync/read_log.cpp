#include "zizo/server/sync/log.hpp"
#include "zizo/server/sync/statements.hpp"

namespace zizo::server::sync {
namespace {

constexpr std::string_view kBound = "select pg_snapshot_xmin(pg_current_snapshot())::text";

// The bound and, beside it, the page in log order, each entry marked when it
// is its row's latest in the page (jsonb equality, as the merge per row needs
// it). One statement, so that the page is read below the very bound it hands
// back and the bound costs no round trip of its own; an empty page is one row
// of the bound alone. Ordered by the column, not the text alias: "1000" sorts
// before "999". The cloud reads a clinic's page through the (organization_id,
// tx, seq) index, a workstation its whole log through (tx, seq): two
// statements, so that neither plan has to serve both.
constexpr std::string_view kClinicPage = R"sql(
  select b.bound::text, e.tx::text, e.seq, e.table_name, e.key::text, e.latest
    from (select pg_snapshot_xmin(pg_current_snapshot()) bound) b
    left join lateral (
      select p.tx, p.seq, p.table_name, p.key,
             row_number() over (partition by p.table_name, p.key order by p.tx desc, p.seq desc) = 1 latest
        from (select l.tx, l.seq, l.table_name, l.key
                from public.zizo_sync_log l
               where l.organization_id = $1::uuid and l.tx < b.bound and (l.tx, l.seq) > ($2::xid8, $3)
                 and case when $4 then l.origin is null else l.origin is distinct from $5 end
               order by l.tx, l.seq
               limit $6) p) e on true
   order by e.tx, e.seq
)sql";

constexpr std::string_view kWholePage = R"sql(
  select b.bound::text, e.tx::text, e.seq, e.table_name, e.key::text, e.latest
    from (select pg_snapshot_xmin(pg_current_snapshot()) bound) b
    left join lateral (
      select p.tx, p.seq, p.table_name, p.key,
             row_number() over (partition by p.table_name, p.key order by p.tx desc, p.seq desc) = 1 latest
        from (select l.tx, l.seq, l.table_name, l.key
                from public.zizo_sync_log l
               where l.tx < b.bound and (l.tx, l.seq) > ($1::xid8, $2)
                 and case when $3 then l.origin is null else l.origin is distinct from $4 end
               order by l.tx, l.seq
               limit $5) p) e on true
   order by e.tx, e.seq
)sql";

}  // namespace

db::Queued log_bound_statement() { return db::queued(kBound); }

std::expected<std::string, std::string> read_log_bound(const db::Result& bound) {
  if (bound.rows() != 1 || bound.is_null(0, 0)) return std::unexpected(std::string("sync: no log bound"));
  return std::string(bound.row(0).text(0));
}

std::expected<std::string, std::string> log_bound(db::Tx& tx) {
  auto bound = tx.query(kBound);
  if (!bound) return std::unexpected(sync_error(bound.error()));
  return read_log_bound(*bound);
}

std::expected<LogPage, std::string> read_log(db::Tx& tx, const std::optional<std::string>& organization,
                                             const LogPosition& after, const std::optional<std::string>& origin,
                                             std::int64_t limit) {
  auto rows = organization ? tx.query(kClinicPage, db::uuid(*organization), after.tx, after.seq, !origin.has_value(),
                                      origin.value_or(""), limit)
                           : tx.query(kWholePage, after.tx, after.seq, !origin.has_value(), origin.value_or(""), limit);
  if (!rows) return std::unexpected(sync_error(rows.error()));
  if (rows->rows() < 1 || rows->is_null(0, 0)) return std::unexpected(std::string("sync: no log bound"));
  LogPage page;
  LogPosition last;
  std::int64_t read = 0;
  for (auto row : *rows) {
    if (row.is_null(1)) continue;  // the bound's row of an empty page
    auto seq = row.int64(2);
    auto latest = row.boolean(5);
    if (!seq || !latest) return std::unexpected(std::string("sync: a log entry that cannot be read"));
    ++read;
    last = LogPosition{std::string(row.text(1)), *seq};
    if (*latest) page.entries.push_back({std::string(row.text(3)), api::json::RawJson::from_stored(row.text(4)), last});
  }
  page.more = read >= limit;
  page.next = page.more ? last : LogPosition{std::string(rows->row(0).text(0)), 0};
  return page;
}

}  // namespace zizo::server::sync
