#pragma once
// The statements of the workstation gate and of the lease, which
// bench/sync_lease_bench.cpp also runs under pgbench to weigh the route
// against them.

#include <string_view>

namespace zizo::server::sync::cloud::sql {

// One statement, one round trip with BEGIN and COMMIT. The row is written only
// when there is something to record, so a workstation's steady stream of
// requests costs no row lock and no dead tuple: last_seen_at keeps a precision
// of one minute, the versions are the latest declared, and the copy the cloud
// takes is seen again at most every ten seconds.
//
// $4: the marks of the asking machine (none from an earlier PC, which the
// copy rules pass by), $5: the lease's lapse in seconds. The machine is the
// copy the cloud takes when it shares a mark with the one taken before (or
// none was), or when that one was not seen for the lapse: then it takes its
// place, decided again on the row's latest version, so that of two copies
// only one does. `paired_here`: the machine the pairing was made on, which a
// PC paired before its first named machine becomes.
inline constexpr std::string_view kFindWorkstation = R"sql(
  with found as (
    select w.id, w.organization_id,
           ($4::text[] is null or w.copy_machines is null or w.copy_machines && $4::text[]) as ours,
           (w.copy_seen_at is null or w.copy_seen_at < now() - $5::int * interval '1 second') as lapsed,
           ($4::text[] is null or w.paired_machines is null or w.paired_machines && $4::text[]) as paired_here,
           (w.last_seen_at is null or w.last_seen_at < now() - interval '1 minute'
            or w.protocol_version is distinct from $2 or w.schema_version is distinct from $3
            or ($4::text[] is not null
                and (w.copy_machines is distinct from $4::text[] or w.paired_machines is null
                     or w.copy_seen_at is null or w.copy_seen_at < now() - interval '10 seconds'))) as stale
      from public.zizo_workstations w
     where w.token_sha256 = $1 and w.revoked_at is null
  ), touched as (
    update public.zizo_workstations w
       set last_seen_at = case when w.last_seen_at is null or w.last_seen_at < now() - interval '1 minute'
                               then now() else w.last_seen_at end,
           protocol_version = $2, schema_version = $3,
           copy_machines = coalesce($4::text[], w.copy_machines),
           copy_seen_at = case when $4::text[] is null then w.copy_seen_at else now() end,
           paired_machines = coalesce(w.paired_machines, $4::text[])
      from found
     where w.id = found.id and found.stale and (found.ours or found.lapsed)
       and ($4::text[] is null or w.copy_machines is null or w.copy_machines && $4::text[]
            or w.copy_seen_at is null or w.copy_seen_at < now() - $5::int * interval '1 second')
    returning w.id
  )
  select found.id::text as id, found.organization_id::text as org,
         (found.ours or (found.lapsed and exists (select from touched))) as taken, found.paired_here
    from found
)sql";

// The clock offset is the PC's clock less the transaction's start, to the
// nearest second; positive when the PC runs ahead.
inline constexpr std::string_view kReport = R"sql(
  update public.zizo_workstations
     set version = left($2, 32), backlog = $3, backup_age_s = $4,
         clock_offset_s = $5 - extract(epoch from now())::bigint, free_disk_mb = $6, reported_at = now()
   where id = $1::uuid
)sql";

inline constexpr std::string_view kRollBack = "select roll_back from public.zizo_release_policy where id = 1";

// The row lock orders the clinic's lease requests until the transaction ends.
inline constexpr std::string_view kLockHolder =
    "select workstation_id::text as holder from public.zizo_leases where organization_id = $1::uuid for update";

// Granted when the clinic has none, renewed by its holder, taken over once it
// lapsed; anything else writes nothing. One statement, so of two standbys
// that find it lapsed only one takes it.
inline constexpr std::string_view kGrant = R"sql(
  insert into public.zizo_leases as l (organization_id, workstation_id, lan, expires_at)
  select $1::uuid, $2::uuid, $3, now() + $4::int * interval '1 second' where $5
  on conflict (organization_id) do update
     set workstation_id = excluded.workstation_id, lan = excluded.lan, expires_at = excluded.expires_at
   where l.workstation_id = excluded.workstation_id or l.expires_at < now()
)sql";

inline constexpr std::string_view kLeaseNow =
    "select workstation_id::text as holder, lan from public.zizo_leases where organization_id = $1::uuid";

}  // namespace zizo::server::sync::cloud::sql
