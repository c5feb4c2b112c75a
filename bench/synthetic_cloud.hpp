#pragma once
// A cloud database of the size the control centre's pages must bear: clinics
// with their staff and files, patients and their tests, the change log, paired
// PCs with their reported figures, leases and testers, request counts and
// outgoing messages. Every table is filled by one set-based statement
// (generate_series), in one transaction with the triggers off, so the seed
// takes seconds; the change log holds one row a test, as the capture would
// have written it. The planner's statistics are taken at the end.
//
// Clinic n (1 to clinics) has the id synthetic_clinic_id(n) and the name
// "Clinic 0000n"; PC m of the cloud the token "synthetic-pc-m". Usage is
// uneven on purpose: a few busy clinics stand far above the usual rate, so the
// cost page has rows to flag.

#include "smoke.hpp"
#include "zizo/server/db/pool.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace zizo::bench {

struct SyntheticCloudSize {
  int clinics = sized(2000, 20);
  int patients_per_clinic = 100;
  int tests_per_patient = 5;  // 2,000 x 100 x 5: a million tests
  int pcs_per_clinic = 2;
  int usage_days = 30;
  int messages_per_clinic = 20;
  int files_per_clinic = 3;
};

// The id of clinic n, as the seed gives it.
inline std::string synthetic_clinic_id(int n) { return fmt::format("00000000-0000-4000-8000-{:012d}", n); }

// The seed as one script for the superuser. It sets the replication role only
// for its own transaction, so the connection goes back to its pool as it was.
inline std::string synthetic_cloud_sql(const SyntheticCloudSize& size = {}) {
  return fmt::format(
      R"sql(
begin;
set local session_replication_role = replica;
set local synchronous_commit = off;

-- The change capture and the realtime notices fire even under replica; they
-- are off while the rows go in (the change log is filled below, set-based)
-- and on again, as they were, at the end.
create temporary table synthetic_always on commit drop as
  select t.tgrelid::regclass as tab, t.tgname from pg_trigger t where t.tgenabled = 'A' and not t.tgisinternal;
do $$
declare r record;
begin
  for r in select * from synthetic_always loop
    execute format('alter table %s disable trigger %I', r.tab, r.tgname);
  end loop;
end
$$;

create temporary table synthetic_clinics on commit drop as
  select n, ('00000000-0000-4000-8000-' || lpad(n::text, 12, '0'))::uuid as id
    from generate_series(1, {clinics}) n;

insert into public.organizations (id, name, slug)
select id, 'Clinic ' || lpad(n::text, 5, '0'), 'clinic-' || n from synthetic_clinics;

-- One staff member a clinic, who owns its files.
insert into auth.users (id, email)
select ('00000000-0000-4000-9000-' || lpad(n::text, 12, '0'))::uuid, 'staff' || n || '@clinic.example'
  from synthetic_clinics;
insert into public.profiles (id, organization_id, full_name, role)
select ('00000000-0000-4000-9000-' || lpad(n::text, 12, '0'))::uuid, id, 'Staff ' || n, 'admin'
  from synthetic_clinics;
insert into storage.buckets (id, name) values ('synthetic', 'synthetic') on conflict do nothing;
insert into storage.objects (bucket_id, name, owner, content)
select 'synthetic', c.id || '/file-' || f, ('00000000-0000-4000-9000-' || lpad(c.n::text, 12, '0'))::uuid,
       convert_to(repeat('x', 1000 * f), 'UTF8')
  from synthetic_clinics c, generate_series(1, {files}) f;

insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone, registered_at)
select (c.n::bigint - 1) * {patients} + p, c.id, 'S' || p, 'First' || p, 'Surname' || c.n, '40', 'F',
       '0800' || lpad(p::text, 7, '0'), now() - make_interval(days => p % 365)
  from synthetic_clinics c, generate_series(1, {patients}) p;

insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, status, created_at)
select pt.id, pt.organization_id, 'T' || t, 'Test ' || t, case when t % 2 = 0 then 'lab' else 'radiology' end,
       case when t % 3 = 0 then 'pending' else 'completed' end, pt.registered_at
  from public.patients pt, generate_series(1, {tests}) t
 where pt.organization_id in (select id from synthetic_clinics);

-- One change a test, captured over the last 30 days.
insert into public.zizo_sync_log (organization_id, table_name, key, at)
select organization_id, 'public.patient_tests', jsonb_build_object('id', id),
       now() - make_interval(secs => abs(hashtext(id::text)) % 2592000)
  from public.patient_tests;

-- PCs seen in the last day at various versions, every fortieth never seen and
-- every fiftieth revoked; the first PC of each clinic holds its lease.
insert into public.zizo_workstations (id, organization_id, name, token_sha256, paired_by, paired_at, last_seen_at,
                                      version, backlog, backup_age_s, clock_offset_s, free_disk_mb, reported_at,
                                      revoked_at)
select ('00000000-0000-4000-a000-' || lpad(m::text, 12, '0'))::uuid, c.id, 'PC ' || m,
       encode(sha256(convert_to('synthetic-pc-' || m, 'UTF8')), 'hex'), gen_random_uuid(), now() - interval '90 days',
       case when m % 40 = 0 then null else now() - make_interval(secs => m % 86400) end,
       case when m % 40 = 0 then null else '0.1.' || (m % 12) end, m % 50, m % 90000, m % 7 - 3, 10000 + m % 50000,
       case when m % 40 = 0 then null else now() - make_interval(secs => m % 86400) end,
       case when m % 50 = 0 then now() - interval '1 day' end
  from synthetic_clinics c, generate_series(1, {pcs}) k, lateral (select (c.n - 1) * {pcs} + k as m) pc;
insert into public.zizo_leases (organization_id, workstation_id, lan, expires_at)
select c.id, ('00000000-0000-4000-a000-' || lpad(((c.n - 1) * {pcs} + 1)::text, 12, '0'))::uuid,
       '192.168.1.10:3000', now() + interval '2 minutes'
  from synthetic_clinics c;
insert into public.zizo_release_testers (workstation_id, added_by)
select id, 'ops@example.com' from public.zizo_workstations where name like 'PC %7' and revoked_at is null;

-- Requests a day: about 600 for most, every hundredth clinic ten times busier.
insert into public.zizo_cc_usage (organization_id, day, requests)
select c.id, (now() at time zone 'Africa/Lagos')::date - d,
       case when c.n % 100 = 0 then 6000 else 400 + (c.n * 37 + d * 11) % 400 end
  from synthetic_clinics c, generate_series(0, {days} - 1) d;

insert into public.whatsapp_messages (organization_id, wa_id, direction, kind, status, created_at)
select c.id, '234800' || lpad(w::text, 7, '0'), case when w % 4 = 0 then 'in' else 'out' end, 'text',
       case when w % 4 = 0 then 'received' else 'sent' end, now() - make_interval(hours => w * 17)
  from synthetic_clinics c, generate_series(1, {messages}) w;

do $$
declare r record;
begin
  for r in select * from synthetic_always loop
    execute format('alter table %s enable always trigger %I', r.tab, r.tgname);
  end loop;
end
$$;
commit;
analyze;
)sql",
      fmt::arg("clinics", size.clinics), fmt::arg("patients", size.patients_per_clinic),
      fmt::arg("tests", size.tests_per_patient), fmt::arg("pcs", size.pcs_per_clinic),
      fmt::arg("days", size.usage_days), fmt::arg("messages", size.messages_per_clinic),
      fmt::arg("files", size.files_per_clinic));
}

// Seeds the database behind `admin`, a superuser's pool.
inline std::expected<void, std::string> seed_synthetic_cloud(server::db::Pool& admin,
                                                             const SyntheticCloudSize& size = {}) {
  auto lease = admin.acquire();
  if (!lease) return std::unexpected(lease.error().message);
  if (auto seeded = (*lease)->exec_script(synthetic_cloud_sql(size)); !seeded)
    return std::unexpected("synthetic cloud: " + seeded.error().message);
  return {};
}

}  // namespace zizo::bench
