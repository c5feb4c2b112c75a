/*
 * Answers four calls: two that read, giving the server's limits with their present use and the
 * database's health, and two that save or delete a limit. The reading calls send kActAsStatsReader
 * before their statistics queries and kActAsService before the rest, so the order of statements on
 * the shared transaction matters. The writing calls check the caller's role, then the reason, then
 * any fields, and only then change the row and audit the change through the same transaction. The
 * small described structs receive query rows, and a failed query leaves through Context::refused.
 */
#include "platform.hpp"

#include "audit.hpp"
#include "reason.hpp"
#include "zizo/api/json/value.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/platform/measures.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/server/control/statements.hpp"
#include "zizo/server/db/param.hpp"

#include <chrono>
#include <cmath>

namespace zizo::server::control::platform {
namespace {

using namespace control::sql;

// Bytes times this give units of 1024 cubed: 5368709120 bytes become 5.0 and 536870912 become 0.5.
constexpr double kPerGb = 1.0 / 1073741824.0;  // exact: 2 to the -30th

// Filled from kFigures for used_now, which answers two measures from these numbers alone.
struct Figures {
  std::int64_t bytes = 0;
  std::int64_t connections = 0;
};
BOOST_DESCRIBE_STRUCT(Figures, (), (bytes, connections))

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
  // kDatabases and kConnections both give rows of this shape; pairs turns them into what
  // DatabaseView holds.
  std::string name;
  std::int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(Named, (), (name, count))

struct Ages {
  // Both may be null, and a null goes into DatabaseView as it is rather than as zero.
  std::optional<std::int64_t> oldest_transaction_s;
  std::optional<std::int64_t> longest_query_s;
};
BOOST_DESCRIBE_STRUCT(Ages, (), (oldest_transaction_s, longest_query_s))

struct Count {
  std::int64_t n = 0;
};
BOOST_DESCRIBE_STRUCT(Count, (), (n))

constexpr std::string_view kLimitImage =
    "select (to_jsonb(l) - 'updated_at')::text as image from public.zizo_cc_limits l where l.id = $1::uuid";

// The single column of kLimitImage and of kDeleteLimit: a limit's row as JSON text without
// updated_at, which becomes the before of an audit entry.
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

// The id kSaveLimit returns. For a new limit the database has just generated it, and the audit
// entry needs it as its target.
struct Saved {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(Saved, (), (id))

constexpr std::string_view kDeleteLimit =
    "delete from public.zizo_cc_limits l where l.id = $1::uuid returning (to_jsonb(l) - 'updated_at')::text as image";

// Both writing calls ask this first, so a caller with another role learns nothing about the rest
// of the form.
bool may_edit_limits(const ControlCaller& caller) {
  return caller.role == api::control::ControlRole::Owner || caller.role == api::control::ControlRole::Admin;
}

// Runs a statement for its effect on the queries after it and drops its result. A failure must end
// the call, or those queries would run without the switch they rely on.
std::expected<void, ApiError> act_as(Context& ctx, std::string_view statement) {
  if (auto done = ctx.tx.query(statement); !done) return std::unexpected(Context::refused(done.error()));
  return {};
}

ApiError refusal(std::string_view detail) { return ApiError{ErrorCode::ControlRefused, std::string(detail)}; }

// Takes the rows by value so that each name is moved rather than copied; the query's order is
// kept.
std::vector<CountPair> pairs(std::vector<Named> rows) {
  std::vector<CountPair> out;
  out.reserve(rows.size());
  for (auto& row : rows) out.emplace_back(std::move(row.name), row.count);
  return out;
}

}  // namespace

// Matches the measure by name. Null means the use is unknown, which differs from a use of zero. A
// measure newly accepted by known_measure needs a branch here too, or its limit shows no use.
std::optional<double> used_now(std::string_view measure, const std::optional<HostStatus>& host,
                               std::int64_t database_bytes, std::int64_t connections) {
  // The two database measures come before the host check, so they are still answered when there is
  // no host status.
  if (measure == "db_gb") return static_cast<double>(database_bytes) * kPerGb;
  if (measure == "db_connections") return static_cast<double>(connections);
  if (!host) return std::nullopt;
  // This and block_gb report the size given in the host's shape, not a load measured on it.
  if (measure == "ocpus") return host->shape.ocpus;
  // Used memory is the total less what is available: 24576 less 8192 gives 16.0. The cast comes
  // before the division so that the fraction is kept, as 1536 gives 1.5.
  if (measure == "memory_gb") return static_cast<double>(host->mem_total_mb - host->mem_available_mb) / 1024.0;
  if (measure == "disk_gb") return static_cast<double>(host->disk_used_bytes) * kPerGb;
  if (measure == "block_gb") return host->shape.boot_volume_gb;
  if (measure == "egress_gb_month") return static_cast<double>(host->net.tx_bytes) * kPerGb;
  if (measure == "offsite_gb") return static_cast<double>(host->backups.offsite_bytes) * kPerGb;
  if (measure == "log_gb") {
    // Summed over every container listed; with none listed the answer is 0 and not null.
    std::int64_t logs = 0;
    for (const auto& container : host->containers) logs += container.log_bytes;
    return static_cast<double>(logs) * kPerGb;
  }
  return std::nullopt;
}

// A missing host status does not fail the call: host and age_s stay null, and only the database
// measures get a use.
std::expected<Reply, ApiError> run(Context& ctx, const call::Server&) {
  auto host = read_host_status();
  // Whole seconds since the epoch, the scale host->at is compared on.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(ctx.now().time_since_epoch()).count();
  if (auto acting = act_as(ctx, kActAsStatsReader); !acting) return std::unexpected(acting.error());
  auto figures = ctx.tx.one<Figures>(kFigures);
  if (!figures) return std::unexpected(Context::refused(figures.error()));
  if (auto acting = act_as(ctx, kActAsService); !acting) return std::unexpected(acting.error());
  auto limits = ctx.tx.rows<LimitImage>(kLimits);
  if (!limits) return std::unexpected(Context::refused(limits.error()));

  ServerView view;
  // A status stamped ahead of this clock would give a negative age, so the age stops at zero: with
  // now at 1000, a stamp of 940 gives 60 and one of 1030 gives 0.
  if (host) view.age_s = std::max<std::int64_t>(0, now - host->at);
  view.limits.reserve(limits->size());
  for (auto& limit : *limits) {
    // Worked out before the limit is moved into its row, because the measure's name is read from
    // it.
    auto used = used_now(limit.measure, host, figures->bytes, figures->connections);
    view.limits.push_back(LimitRow{std::move(limit), used});
  }
  // Moved last: the age and every used_now call above still read host.
  view.host = std::move(host);
  return reply::Server{std::move(view)};
}

// Runs five statistics queries, then two more after the switch to kActAsService. The first failure
// ends the call, so a view is never sent partly filled.
std::expected<Reply, ApiError> run(Context& ctx, const call::Database&) {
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

  // Designated initialisers must follow DatabaseView's member order. Moving version and started
  // out of summary leaves its numbers intact, so they can still be read below.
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

// Creates a limit when the form's id is empty and otherwise replaces the one with that id. Every
// check on the fields comes before the first query, so a bad form costs no database work.
std::expected<Reply, ApiError> run(Context& ctx, const call::SaveLimit& form) {
  const auto& limit = form.limit;
  if (!may_edit_limits(ctx.caller)) return std::unexpected(ApiError{ErrorCode::NotAllowed, std::nullopt});
  auto reason = require_reason(form.reason);
  if (!reason) return std::unexpected(reason.error());
  auto label = api::unicode::trim(limit.label);
  auto unit = api::unicode::trim(limit.unit);
  // Tested after trimming, so a label or unit of spaces alone is refused.
  if (label.empty() || unit.empty()) return std::unexpected(refusal("Give the limit a name and a unit."));
  // The comparison alone would not do: NaN < 0 is false, so NaN would pass, and so would positive
  // infinity. Zero is accepted.
  if (!std::isfinite(limit.limit) || limit.limit < 0)
    return std::unexpected(refusal("The limit is a number, zero or more."));
  if (limit.warn_percent < 1 || limit.warn_percent > 100)
    return std::unexpected(refusal("Warn at a percentage from 1 to 100."));
  if (!api::platform::known_measure(limit.measure)) return std::unexpected(refusal("Pick what the limit measures."));

  std::optional<std::string> before;
  // An id that is given must still exist. Without this look the upsert would bring a deleted limit
  // back under its old id. For a new limit before stays empty.
  if (!limit.id.empty()) {
    auto image = ctx.tx.one_or_none<Image>(kLimitImage, limit.id);
    if (!image) return std::unexpected(Context::refused(image.error()));
    if (!*image) return std::unexpected(refusal("That limit is gone. Reload the page."));
    before = std::move((*image)->image);
  }
  // A null id makes coalesce in kSaveLimit draw a fresh uuid, so a row is inserted; a given id
  // conflicts with its own row and updates it instead.
  auto saved =
      ctx.tx.one<Saved>(kSaveLimit, limit.id.empty() ? db::null(db::Type::Text) : db::to_param(limit.id), limit.measure,
                        label, unit, limit.limit, limit.warn_percent, api::unicode::trim(limit.note), ctx.caller.email);
  if (!saved) return std::unexpected(Context::refused(saved.error()));
  auto after = api::json::to_json(api::json::Value(api::json::Object{{"measure", limit.measure},
                                                                     {"label", limit.label},
                                                                     {"unit", limit.unit},
                                                                     {"limit", limit.limit},
                                                                     {"warn_percent", limit.warn_percent}}));
  // Comes after the save because the target is the returned id. If the entry cannot be written the
  // call fails, so a change is not reported as done without its audit row.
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

std::expected<Reply, ApiError> run(Context& ctx, const call::DeleteLimit& form) {
  if (!may_edit_limits(ctx.caller)) return std::unexpected(ApiError{ErrorCode::NotAllowed, std::nullopt});
  auto reason = require_reason(form.reason);
  if (!reason) return std::unexpected(reason.error());
  // The delete returns the row it removed, so the image audited is exactly what was deleted. No
  // row back means that no limit has this id, and nothing is audited.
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
