#include "platform.hpp"

#include "audit.hpp"
#include "reason.hpp"
#include "zizo/api/json/value.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/platform/measures.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/server/db/param.hpp"

#include <chrono>
#include <cmath>

namespace zizo::server::control::platform {
namespace {

constexpr double kPerGb = 1.0 / 1073741824.0;  // exact: 2 to the -30th

// service_role is NOINHERIT, so its membership of pg_read_all_stats shows
// other sessions only while it acts as that role; the statements that read
// the activity and statistics views run so, and the rest as service_role. A
// database whose set-up could not grant the membership shows its own
// sessions alone.
constexpr std::string_view kActAsStatsReader =
    "select set_config('role', case when pg_has_role(session_user, 'pg_read_all_stats', 'member') "
    "then 'pg_read_all_stats' else 'service_role' end, true)";
constexpr std::string_view kActAsService = "select set_config('role', 'service_role', true)";

constexpr std::string_view kFigures = R"sql(
  select coalesce((select sum(pg_database_size(datname)) from pg_database
                    where not datistemplate and has_database_privilege('service_role', datname, 'CONNECT')),
                  0)::bigint as bytes,
         (select count(*) from pg_stat_activity where backend_type = 'client backend') as connections)sql";

struct Figures {
  std::int64_t bytes = 0;
  std::int64_t connections = 0;
};
BOOST_DESCRIBE_STRUCT(Figures, (), (bytes, connections))

constexpr std::string_view kLimits =
    "select id::text as id, measure, label, unit, limit_value as \"limit\", warn_percent::bigint as warn_percent, "
    "note from public.zizo_cc_limits order by label";

constexpr std::string_view kSummary = R"sql(
  select current_setting('server_version') as version,
         to_char(pg_postmaster_start_time() at time zone 'Africa/Lagos', 'DD Mon YYYY, HH24:MI') as started,
         current_setting('max_connections')::bigint as max_connections,
         coalesce(round(100.0 * sum(blks_hit) / nullif(sum(blks_hit) + sum(blks_read), 0), 2), 100)::float8
           as cache_hit_percent,
         coalesce(sum(xact_commit), 0)::bigint as commits, coalesce(sum(xact_rollback), 0)::bigint as rollbacks,
         coalesce(sum(deadlocks), 0)::bigint as deadlocks
    from pg_stat_database where datname is not null)sql";

struct Summary {
  std::string version;
  std::string started;
  std::int64_t max_connections = 0;
  double cache_hit_percent = 0;
  std::int64_t commits = 0;
  std::int64_t rollbacks = 0;
  std::int64_t deadlocks = 0;
};
BOOST_DESCRIBE_STRUCT(Summary, (),
                      (version, started, max_connections, cache_hit_percent, commits, rollbacks, deadlocks))

struct Named {
  std::string name;
  std::int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(Named, (), (name, count))

constexpr std::string_view kDatabases =
    "select datname::text as name, pg_database_size(datname) as count from pg_database "
    "where not datistemplate and has_database_privilege('service_role', datname, 'CONNECT') order by 2 desc";

constexpr std::string_view kTables = R"sql(
  select schemaname || '.' || relname as name, greatest(n_live_tup, 0) as "rows",
         pg_total_relation_size(relid) as bytes, n_dead_tup as dead_rows,
         to_char(greatest(last_autovacuum, last_vacuum) at time zone 'Africa/Lagos', 'DD Mon, HH24:MI') as last_vacuum
    from pg_stat_user_tables order by pg_total_relation_size(relid) desc limit 40)sql";

constexpr std::string_view kConnections =
    "select coalesce(state, 'background') as name, count(*) as count from pg_stat_activity group by 1 order by 2 desc";

constexpr std::string_view kAges = R"sql(
  select round(extract(epoch from now() - min(xact_start)))::bigint as oldest_transaction_s,
         round(extract(epoch from now() - min(query_start)
                 filter (where state = 'active' and pid <> pg_backend_pid())))::bigint as longest_query_s
    from pg_stat_activity where backend_type = 'client backend')sql";

struct Ages {
  std::optional<std::int64_t> oldest_transaction_s;
  std::optional<std::int64_t> longest_query_s;
};
BOOST_DESCRIBE_STRUCT(Ages, (), (oldest_transaction_s, longest_query_s))

constexpr std::string_view kClinics = R"sql(
  select o.id::text as org, o.name, coalesce(p.n, 0) as patients, coalesce(t.n, 0) as tests,
         coalesce(s.n, 0) as staff
    from public.organizations o
    left join (select organization_id, count(*) as n from public.patients group by 1) p on p.organization_id = o.id
    left join (select organization_id, count(*) as n from public.patient_tests group by 1) t
      on t.organization_id = o.id
    left join (select organization_id, count(*) as n from public.profiles group by 1) s on s.organization_id = o.id
   order by 4 desc, o.name
   limit 50)sql";

struct Count {
  std::int64_t n = 0;
};
BOOST_DESCRIBE_STRUCT(Count, (), (n))

constexpr std::string_view kChanges =
    "select count(*) as n from public.zizo_sync_log where at > now() - interval '24 hours'";

constexpr std::string_view kLimitImage =
    "select (to_jsonb(l) - 'updated_at')::text as image from public.zizo_cc_limits l where l.id = $1::uuid";

struct Image {
  std::string image;
};
BOOST_DESCRIBE_STRUCT(Image, (), (image))

constexpr std::string_view kSaveLimit = R"sql(
  insert into public.zizo_cc_limits as l (id, measure, label, unit, limit_value, warn_percent, note, updated_by)
  values (coalesce($1::uuid, gen_random_uuid()), $2, $3, $4, $5, $6, $7, $8)
  on conflict (id) do update
     set measure = excluded.measure, label = excluded.label, unit = excluded.unit,
         limit_value = excluded.limit_value, warn_percent = excluded.warn_percent, note = excluded.note,
         updated_by = excluded.updated_by, updated_at = now()
  returning l.id::text as id)sql";

struct Saved {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(Saved, (), (id))

constexpr std::string_view kDeleteLimit =
    "delete from public.zizo_cc_limits l where l.id = $1::uuid returning (to_jsonb(l) - 'updated_at')::text as image";

bool may_edit_limits(const ControlCaller& caller) {
  return caller.role == api::control::ControlRole::Owner || caller.role == api::control::ControlRole::Admin;
}

std::expected<void, ApiError> act_as(Context& ctx, std::string_view statement) {
  if (auto done = ctx.tx.query(statement); !done) return std::unexpected(Context::refused(done.error()));
  return {};
}

ApiError refusal(std::string_view detail) { return ApiError{ErrorCode::ControlRefused, std::string(detail)}; }

std::vector<CountPair> pairs(std::vector<Named> rows) {
  std::vector<CountPair> out;
  out.reserve(rows.size());
  for (auto& row : rows) out.emplace_back(std::move(row.name), row.count);
  return out;
}

}  // namespace

std::optional<double> used_now(std::string_view measure, const std::optional<HostStatus>& host,
                               std::int64_t database_bytes, std::int64_t connections) {
  if (measure == "db_gb") return static_cast<double>(database_bytes) * kPerGb;
  if (measure == "db_connections") return static_cast<double>(connections);
  if (!host) return std::nullopt;
  if (measure == "ocpus") return host->shape.ocpus;
  if (measure == "memory_gb") return static_cast<double>(host->mem_total_mb - host->mem_available_mb) / 1024.0;
  if (measure == "disk_gb") return static_cast<double>(host->disk_used_bytes) * kPerGb;
  if (measure == "block_gb") return host->shape.boot_volume_gb;
  if (measure == "egress_gb_month") return static_cast<double>(host->net.tx_bytes) * kPerGb;
  if (measure == "offsite_gb") return static_cast<double>(host->backups.offsite_bytes) * kPerGb;
  if (measure == "log_gb") {
    std::int64_t logs = 0;
    for (const auto& container : host->containers) logs += container.log_bytes;
    return static_cast<double>(logs) * kPerGb;
  }
  return std::nullopt;
}

std::expected<Reply, ApiError> server(Context& ctx, const call::Server&) {
  auto host = read_host_status();
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(ctx.now().time_since_epoch()).count();
  if (auto acting = act_as(ctx, kActAsStatsReader); !acting) return std::unexpected(acting.error());
  auto figures = ctx.tx.one<Figures>(kFigures);
  if (!figures) return std::unexpected(Context::refused(figures.error()));
  if (auto acting = act_as(ctx, kActAsService); !acting) return std::unexpected(acting.error());
  auto limits = ctx.tx.rows<LimitImage>(kLimits);
  if (!limits) return std::unexpected(Context::refused(limits.error()));

  ServerView view;
  if (host) view.age_s = std::max<std::int64_t>(0, now - host->at);
  view.limits.reserve(limits->size());
  for (auto& limit : *limits) {
    auto used = used_now(limit.measure, host, figures->bytes, figures->connections);
    view.limits.push_back(LimitRow{std::move(limit), used});
  }
  view.host = std::move(host);
  return reply::Server{std::move(view)};
}

std::expected<Reply, ApiError> database(Context& ctx, const call::Database&) {
  if (auto acting = act_as(ctx, kActAsStatsReader); !acting) return std::unexpected(acting.error());
  auto summary = ctx.tx.one<Summary>(kSummary);
  if (!summary) return std::unexpected(Context::refused(summary.error()));
  auto databases = ctx.tx.rows<Named>(kDatabases);
  if (!databases) return std::unexpected(Context::refused(databases.error()));
  auto tables = ctx.tx.rows<TableRow>(kTables);
  if (!tables) return std::unexpected(Context::refused(tables.error()));
  auto connections = ctx.tx.rows<Named>(kConnections);
  if (!connections) return std::unexpected(Context::refused(connections.error()));
  auto ages = ctx.tx.one<Ages>(kAges);
  if (!ages) return std::unexpected(Context::refused(ages.error()));
  if (auto acting = act_as(ctx, kActAsService); !acting) return std::unexpected(acting.error());
  auto clinics = ctx.tx.rows<ClinicCount>(kClinics);
  if (!clinics) return std::unexpected(Context::refused(clinics.error()));
  auto changes = ctx.tx.one<Count>(kChanges);
  if (!changes) return std::unexpected(Context::refused(changes.error()));

  DatabaseView view{
      .version = std::move(summary->version),
      .started = std::move(summary->started),
      .databases = pairs(std::move(*databases)),
      .tables = std::move(*tables),
      .connections = pairs(std::move(*connections)),
      .max_connections = summary->max_connections,
      .cache_hit_percent = summary->cache_hit_percent,
      .commits = summary->commits,
      .rollbacks = summary->rollbacks,
      .deadlocks = summary->deadlocks,
      .oldest_transaction_s = ages->oldest_transaction_s,
      .longest_query_s = ages->longest_query_s,
      .clinics = std::move(*clinics),
      .sync_changes_24h = changes->n,
  };
  return reply::Database{std::move(view)};
}

std::expected<Reply, ApiError> save_limit(Context& ctx, const call::SaveLimit& form) {
  const auto& limit = form.limit;
  if (!may_edit_limits(ctx.caller)) return std::unexpected(ApiError{ErrorCode::NotAllowed, std::nullopt});
  auto reason = require_reason(form.reason);
  if (!reason) return std::unexpected(reason.error());
  auto label = api::unicode::trim(limit.label);
  auto unit = api::unicode::trim(limit.unit);
  if (label.empty() || unit.empty()) return std::unexpected(refusal("Give the limit a name and a unit."));
  if (!std::isfinite(limit.limit) || limit.limit < 0)
    return std::unexpected(refusal("The limit is a number, zero or more."));
  if (limit.warn_percent < 1 || limit.warn_percent > 100)
    return std::unexpected(refusal("Warn at a percentage from 1 to 100."));
  if (!api::platform::known_measure(limit.measure)) return std::unexpected(refusal("Pick what the limit measures."));

  std::optional<std::string> before;
  if (!limit.id.empty()) {
    auto image = ctx.tx.one_or_none<Image>(kLimitImage, limit.id);
    if (!image) return std::unexpected(Context::refused(image.error()));
    if (!*image) return std::unexpected(refusal("That limit is gone. Reload the page."));
    before = std::move((*image)->image);
  }
  auto saved =
      ctx.tx.one<Saved>(kSaveLimit, limit.id.empty() ? db::null(db::Type::Text) : db::to_param(limit.id), limit.measure,
                        label, unit, limit.limit, limit.warn_percent, api::unicode::trim(limit.note), ctx.caller.email);
  if (!saved) return std::unexpected(Context::refused(saved.error()));
  auto after = api::json::to_json(api::json::Value(api::json::Object{{"measure", limit.measure},
                                                                     {"label", limit.label},
                                                                     {"unit", limit.unit},
                                                                     {"limit", limit.limit},
                                                                     {"warn_percent", limit.warn_percent}}));
  if (auto written = audit(ctx.tx, ctx.caller,
                           AuditEntry{.before = std::move(before),
                                      .after = std::move(after),
                                      .action = "limit.save",
                                      .target = std::move(saved->id),
                                      .reason = *reason});
      !written)
    return std::unexpected(written.error());
  return reply::Done{};
}

std::expected<Reply, ApiError> delete_limit(Context& ctx, const call::DeleteLimit& form) {
  if (!may_edit_limits(ctx.caller)) return std::unexpected(ApiError{ErrorCode::NotAllowed, std::nullopt});
  auto reason = require_reason(form.reason);
  if (!reason) return std::unexpected(reason.error());
  auto deleted = ctx.tx.one_or_none<Image>(kDeleteLimit, form.id);
  if (!deleted) return std::unexpected(Context::refused(deleted.error()));
  if (!*deleted) return std::unexpected(refusal("That limit is gone. Reload the page."));
  if (auto written = audit(
          ctx.tx, ctx.caller,
          AuditEntry{
              .before = std::move((*deleted)->image), .action = "limit.delete", .target = form.id, .reason = *reason});
      !written)
    return std::unexpected(written.error());
  return reply::Done{};
}

}  // namespace zizo::server::control::platform
