#pragma once
// The statements of the control centre that its benchmarks (bench/control_*)
// also run under pgbench to weigh the calls against them: the settings every
// control transaction opens with, the session check, the clinic list and
// overview, and the platform pages.

#include <string_view>

namespace zizo::server::control::sql {

// begin_control's settings.
inline constexpr std::string_view kControlSettings =
    "select set_config('role', 'service_role', true), set_config('statement_timeout', '20s', true)";

// A session's liveness: one text for the check below and for confirm's lookup
// of a half-open session.
#define ZIZO_CC_LIVE_SESSION                                                         \
  " s.ended_at is null and st.active and s.created_at > now() - interval '12 hours'" \
  " and s.seen_at > now() - interval '1 hour' and s.created_at >= st.sessions_from "

// The touch of a confirmed, live session that every call pays; $1 the hash of
// its token.
inline constexpr std::string_view kCheckSession = R"(
update public.zizo_cc_sessions s set seen_at = now()
from public.zizo_cc_staff st
where st.id = s.staff_id and s.token_sha256 = $1 and s.confirmed_at is not null and)" ZIZO_CC_LIVE_SESSION R"(
returning st.id::text as id, st.email, st.name, st.role)";

// The clinic list's tail of clinics::clinic_query. "%%" is what an empty text
// becomes: every clinic. The id is compared as the text typed, without the
// pattern's percent signs around it.
inline constexpr std::string_view kClinicSearchTail = R"sql(
 where $1 = '%%' or o.name ilike $1 or o.slug ilike $1 or o.email ilike $1 or o.phone ilike $1
       or o.id::text = trim(both '%' from $1)
 order by o.created_at desc nulls last
 limit 100
)sql";

// The overview's counts. The business day and month start at midnight in
// Lagos. The tests are read once, from the month's start on, through
// zizo_tests_created.
inline constexpr std::string_view kOverviewCounts = R"sql(
with bounds as (
  select date_trunc('day', now() at time zone 'Africa/Lagos') at time zone 'Africa/Lagos' as day_start,
         date_trunc('month', now() at time zone 'Africa/Lagos') at time zone 'Africa/Lagos' as month_start
), tests as (
  select count(*) filter (where t.created_at >= b.day_start) as today, count(*) as month
    from public.patient_tests t, bounds b where t.created_at >= b.month_start
)
select (select count(*) from public.organizations) as clinics,
       (select count(*) from public.organizations o, bounds b where o.created_at >= b.month_start) as new_month,
       tests.today as tests_today, tests.month as tests_month
  from tests
)sql";

// What every seen PC that is not revoked last reported, for the alerts'
// needs (the overview's second statement).
inline constexpr std::string_view kPcReports = R"sql(
select w.id::text, o.id::text, o.name, w.name, (extract(epoch from now() - w.last_seen_at) / 60)::bigint,
       w.backup_age_s / 3600, w.clock_offset_s, w.free_disk_mb, w.backlog
  from public.zizo_workstations w join public.organizations o on o.id = w.organization_id
 where w.revoked_at is null and w.last_seen_at is not null
)sql";

inline constexpr std::string_view kListPcs = R"sql(
  select w.id::text as id, w.name, w.organization_id::text as org, o.name as clinic, w.version,
         to_char(w.last_seen_at at time zone 'Africa/Lagos', 'YYYY-MM-DD HH24:MI') as last_seen,
         round(extract(epoch from now() - w.last_seen_at) / 60)::bigint as silent_min,
         w.backlog, w.backup_age_s / 3600 as backup_age_h, w.clock_offset_s, w.free_disk_mb,
         coalesce(l.workstation_id = w.id, false) as holds_lease,
         exists (select from public.zizo_release_testers t where t.workstation_id = w.id) as tester,
         w.revoked_at is not null as revoked
    from public.zizo_workstations w
    join public.organizations o on o.id = w.organization_id
    left join public.zizo_leases l on l.organization_id = w.organization_id
   where $1 = '%%' or o.name ilike $1 escape '\' or w.name ilike $1 escape '\' or w.version ilike $1 escape '\'
   order by w.revoked_at is not null, w.last_seen_at desc nulls last, w.id
   limit 300)sql";

// Each total grouped once and joined to every clinic; the flag is the caller's.
inline constexpr std::string_view kCosts = R"sql(
  with usage as (
    select organization_id, sum(requests) as total from public.zizo_cc_usage
     where day > (now() at time zone 'Africa/Lagos')::date - 7 group by 1),
  files as (
    select p.organization_id, sum(octet_length(o.content)) as bytes
      from storage.objects o join public.profiles p on p.id = o.owner
     where p.organization_id is not null group by 1),
  tests as (select organization_id, count(*) as n from public.patient_tests group by 1),
  messages as (
    select organization_id, count(*) as n from public.whatsapp_messages
     where direction = 'out' and created_at > now() - interval '7 days' group by 1)
  select o.id::text as org, o.name as clinic, round(coalesce(u.total, 0) / 7.0)::bigint as requests_per_day,
         div(coalesce(f.bytes, 0), 1048576)::bigint as file_mb, coalesce(t.n, 0) as tests,
         coalesce(m.n, 0) as messages, null::text as flag
    from public.organizations o
    left join usage u on u.organization_id = o.id
    left join files f on f.organization_id = o.id
    left join tests t on t.organization_id = o.id
    left join messages m on m.organization_id = o.id
   order by 3 desc, o.name
   limit 500)sql";

// service_role is NOINHERIT, so its membership of pg_read_all_stats shows
// other sessions only while it acts as that role; the statements that read
// the activity and statistics views run so, and the rest as service_role. A
// database whose set-up could not grant the membership shows its own
// sessions alone.
inline constexpr std::string_view kActAsStatsReader =
    "select set_config('role', case when pg_has_role(session_user, 'pg_read_all_stats', 'member') "
    "then 'pg_read_all_stats' else 'service_role' end, true)";

inline constexpr std::string_view kActAsService = "select set_config('role', 'service_role', true)";

inline constexpr std::string_view kFigures = R"sql(
  select coalesce((select sum(pg_database_size(datname)) from pg_database
                    where not datistemplate and has_database_privilege('service_role', datname, 'CONNECT')),
                  0)::bigint as bytes,
         (select count(*) from pg_stat_activity where backend_type = 'client backend') as connections)sql";

inline constexpr std::string_view kLimits =
    "select id::text as id, measure, label, unit, limit_value as \"limit\", warn_percent::bigint as warn_percent, "
    "note from public.zizo_cc_limits order by label";

inline constexpr std::string_view kSummary = R"sql(
  select current_setting('server_version') as version,
         to_char(pg_postmaster_start_time() at time zone 'Africa/Lagos', 'DD Mon YYYY, HH24:MI') as started,
         current_setting('max_connections')::bigint as max_connections,
         coalesce(round(100.0 * sum(blks_hit) / nullif(sum(blks_hit) + sum(blks_read), 0), 2), 100)::float8
           as cache_hit_percent,
         coalesce(sum(xact_commit), 0)::bigint as commits, coalesce(sum(xact_rollback), 0)::bigint as rollbacks,
         coalesce(sum(deadlocks), 0)::bigint as deadlocks
    from pg_stat_database where datname is not null)sql";

inline constexpr std::string_view kDatabases =
    "select datname::text as name, pg_database_size(datname) as count from pg_database "
    "where not datistemplate and has_database_privilege('service_role', datname, 'CONNECT') order by 2 desc";

inline constexpr std::string_view kTables = R"sql(
  select schemaname || '.' || relname as name, greatest(n_live_tup, 0) as "rows",
         pg_total_relation_size(relid) as bytes, n_dead_tup as dead_rows,
         to_char(greatest(last_autovacuum, last_vacuum) at time zone 'Africa/Lagos', 'DD Mon, HH24:MI') as last_vacuum
    from pg_stat_user_tables order by pg_total_relation_size(relid) desc limit 40)sql";

inline constexpr std::string_view kConnections =
    "select coalesce(state, 'background') as name, count(*) as count from pg_stat_activity group by 1 order by 2 desc";

inline constexpr std::string_view kAges = R"sql(
  select round(extract(epoch from now() - min(xact_start)))::bigint as oldest_transaction_s,
         round(extract(epoch from now() - min(query_start)
                 filter (where state = 'active' and pid <> pg_backend_pid())))::bigint as longest_query_s
    from pg_stat_activity where backend_type = 'client backend')sql";

inline constexpr std::string_view kClinics = R"sql(
  select o.id::text as org, o.name, coalesce(p.n, 0) as patients, coalesce(t.n, 0) as tests,
         coalesce(s.n, 0) as staff
    from public.organizations o
    left join (select organization_id, count(*) as n from public.patients group by 1) p on p.organization_id = o.id
    left join (select organization_id, count(*) as n from public.patient_tests group by 1) t
      on t.organization_id = o.id
    left join (select organization_id, count(*) as n from public.profiles group by 1) s on s.organization_id = o.id
   order by 4 desc, o.name
   limit 50)sql";

inline constexpr std::string_view kChanges =
    "select count(*) as n from public.zizo_sync_log where at > now() - interval '24 hours'";

}  // namespace zizo::server::control::sql
