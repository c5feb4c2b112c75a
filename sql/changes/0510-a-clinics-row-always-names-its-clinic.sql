-- Every row of a clinic's table names its clinic, a member's profile alone
-- excepted (a member who left belongs to none). Tests were the last rows that
-- could have none: those kept from before a test carried its clinic, taken
-- by every reader as their visit's; and those a PC once pushed "leaving" its
-- clinic, which the sync wrote for any table, so that a PC could turn its own
-- test into one of no clinic naming another clinic's visit.
--
-- Each test of no clinic takes its visit's clinic here, once; but where
-- nothing says it is the visit's clinic's, it is set aside whole in
-- zizo_rows_of_no_clinic, which no clinic and no reader sees, for whoever
-- looks after the database: a test whose visit is gone, and one the change
-- log shows as a row of another clinic than its visit's (a PC's own test
-- that "left" for none). How many of each is said once, in this start's log.
--
-- Then the column takes no null, so that no road, the sync's replica mode
-- included, stores a row of no clinic again: first as a check, not valid,
-- which holds for every write from this change's commit on; then, apart from
-- the change and beside the table's writes, the tests of no clinic a write
-- stored before that commit given theirs as above, the check validated (a
-- scan that holds no write), and the column made to take no null, which the
-- validated check spares a scan of its own, in a moment. What this writes
-- carries the origin "cloud", as sql/changes/0492's does: the cloud and every
-- PC give the same rows the same clinic, and a PC sends none of it back.

create table if not exists public.zizo_rows_of_no_clinic (
  id bigserial primary key,
  table_name text not null,
  row jsonb not null,
  why text not null,
  set_aside_at timestamptz not null default pg_catalog.now()
);
alter table public.zizo_rows_of_no_clinic enable row level security;
revoke all on public.zizo_rows_of_no_clinic from public, anon, authenticated;
grant select on public.zizo_rows_of_no_clinic to service_role;

create or replace function public.zizo_tests_take_their_visits_clinic() returns void
language plpgsql
set search_path to 'public'
as $$
declare
  v_aside bigint;
  v_given bigint;
begin
  if not exists (select from public.patient_tests t where t.organization_id is null) then
    return;
  end if;
  perform pg_catalog.set_config('zizo.origin', 'cloud', true);
  create temporary table zizo_tests_of_no_clinic on commit drop as
    select t.id, v.organization_id as clinic, v.organization_id is null as orphan
      from public.patient_tests t
      left join public.patients v on v.id = t.patient_id
     where t.organization_id is null;
  -- The log of a database that syncs names each row under every clinic it
  -- was of (sql/sync.sql).
  if pg_catalog.to_regclass('public.zizo_sync_log') is not null then
    update pg_temp.zizo_tests_of_no_clinic n
       set clinic = null
      from public.zizo_sync_log l
     where l.table_name = 'public.patient_tests'
       and public.uuid_or_null(l.key ->> 'id') = n.id
       and l.organization_id is distinct from n.clinic
       and l.organization_id is not null
       and n.clinic is not null;
  end if;

  insert into public.zizo_rows_of_no_clinic (table_name, row, why)
  select 'public.patient_tests', pg_catalog.to_jsonb(t),
         case when n.orphan then 'a test of no clinic whose visit is gone'
              else 'a test of no clinic the change log shows as another clinic''s than its visit''s' end
    from public.patient_tests t
    join pg_temp.zizo_tests_of_no_clinic n on n.id = t.id
   where n.clinic is null;
  get diagnostics v_aside = row_count;
  delete from public.patient_tests t
   using pg_temp.zizo_tests_of_no_clinic n
   where n.id = t.id and n.clinic is null;

  update public.patient_tests t
     set organization_id = n.clinic
    from pg_temp.zizo_tests_of_no_clinic n
   where n.id = t.id and n.clinic is not null;
  get diagnostics v_given = row_count;

  raise warning
    'tests of no clinic: % took their visit''s clinic, % that nothing showed to be their visit''s were set aside in public.zizo_rows_of_no_clinic',
    v_given, v_aside;
end
$$;
revoke all on function public.zizo_tests_take_their_visits_clinic() from public, anon, authenticated;

select public.zizo_tests_take_their_visits_clinic();

alter table public.patient_tests add constraint patient_tests_organization_id_given
  check (organization_id is not null) not valid;
select public.zizo_put_after('select public.zizo_tests_take_their_visits_clinic();
  alter table public.patient_tests validate constraint patient_tests_organization_id_given;');
select public.zizo_put_after('alter table public.patient_tests alter column organization_id set not null;
  alter table public.patient_tests drop constraint patient_tests_organization_id_given;');
