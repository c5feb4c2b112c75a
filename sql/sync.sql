-- Change log, the sync service's own tables, the capture trigger and the
-- number-block reservation; then the change tracking every synced clinic table
-- shares (tombstones, hubs, time stamps and the trigger matrix). Applied by a
-- workstation's and the cloud's start that finds it, or what the scripts
-- made, changed since the last one applied them: every statement is safe to
-- run again, and what takes a lock live requests wait on goes through
-- sql/put.sql's functions.

-- One row per inserted, updated or deleted row of a synchronised table. It
-- names the row, not its content: a reader fetches the current row by its key
-- when it sends the change. Readers stop below the oldest running transaction
-- and sort by (tx, seq), because seq is not in commit order.
create table if not exists public.zizo_sync_log (
  seq bigserial primary key,
  organization_id uuid,
  table_name text not null,
  key jsonb not null,
  origin text,
  tx xid8 not null default pg_catalog.pg_current_xact_id(),
  at timestamptz not null default pg_catalog.now()
);
select public.zizo_put_index('public.zizo_sync_log', 'zizo_sync_log_org_pos',
  'create index if not exists zizo_sync_log_org_pos on public.zizo_sync_log (organization_id, tx, seq)');
select public.zizo_put_row_security('public.zizo_sync_log');

-- Paired workstations; only the SHA-256 of each token is kept.
create table if not exists public.zizo_workstations (
  id uuid primary key default pg_catalog.gen_random_uuid(),
  organization_id uuid not null,
  name text not null,
  token_sha256 text not null unique,
  paired_by uuid not null,
  paired_at timestamptz not null default pg_catalog.now(),
  last_seen_at timestamptz,
  protocol_version int,
  schema_version int,
  revoked_at timestamptz
);
select public.zizo_put_row_security('public.zizo_workstations');
-- Every copy of a PC's disk holds its token and its data; what a copy does
-- not carry is the machine, which the PC names with every sync call by its
-- network cards' marks. paired_machines: the machine the pairing was made on
-- (for a PC paired before, the first it named), the one whose disconnect
-- ends the pairing. copy_machines, copy_seen_at: the copy the cloud takes now
-- and when it was last seen; a copy on another machine is refused while that
-- one was seen within the lease's lapse, and taken in its place after it. A
-- workstation's own database never fills them.
select public.zizo_put_column('public.zizo_workstations', 'paired_machines', 'text[]');
select public.zizo_put_column('public.zizo_workstations', 'copy_machines', 'text[]');
select public.zizo_put_column('public.zizo_workstations', 'copy_seen_at', 'timestamptz');

-- Which workstation serves a clinic's desks: granted by one conditional upsert,
-- so only one standby can take a lapsed lease.
create table if not exists public.zizo_leases (
  organization_id uuid primary key,
  workstation_id uuid not null,
  lan text,
  expires_at timestamptz not null
);
select public.zizo_put_row_security('public.zizo_leases');

create table if not exists public.zizo_clinic_keys (
  organization_id uuid primary key,
  ca_key_pem text not null,
  created_at timestamptz not null default pg_catalog.now()
);
select public.zizo_put_row_security('public.zizo_clinic_keys');

-- Desks paired with the clinic's workstations; synchronised, so a desk keeps
-- working after another workstation takes over. Only the key's SHA-256 is kept.
create table if not exists public.zizo_desks (
  id uuid primary key default pg_catalog.gen_random_uuid(),
  name text not null,
  key_sha256 text not null unique,
  paired_by uuid,
  paired_at timestamptz not null default pg_catalog.now(),
  last_seen_at timestamptz,
  revoked_at timestamptz
);
select public.zizo_put_column('public.zizo_desks', 'organization_id', 'uuid');
select public.zizo_put_row_security('public.zizo_desks');

-- The sync client's cursors and settings; this database's own, never synchronised.
create table if not exists public.zizo_sync_state (
  key text primary key,
  value text not null,
  updated_at timestamptz not null default pg_catalog.now()
);
select public.zizo_put_row_security('public.zizo_sync_state');

-- A desk is its clinic's, as every synced row but a member's profile is, so
-- no road stores one of no clinic (sql/changes/0510 says why). A desk paired
-- before desks carried their clinic is this PC's clinic's, or, where no PC
-- names one (the cloud), the clinic of the member who paired it; one that
-- neither tells is set aside whole in public.zizo_rows_of_no_clinic and said.
do $$
declare
  v_aside bigint;
begin
  if not exists (select from public.zizo_desks d where d.organization_id is null) then
    return;
  end if;
  update public.zizo_desks d
     set organization_id = coalesce(
           (select public.uuid_or_null(s.value) from public.zizo_sync_state s where s.key = 'organization_id'),
           (select p.organization_id from public.profiles p where p.id = d.paired_by))
   where d.organization_id is null;
  insert into public.zizo_rows_of_no_clinic (table_name, row, why)
  select 'public.zizo_desks', pg_catalog.to_jsonb(d), 'a desk of no clinic, paired by no member of one'
    from public.zizo_desks d where d.organization_id is null;
  get diagnostics v_aside = row_count;
  delete from public.zizo_desks d where d.organization_id is null;
  if v_aside > 0 then
    raise warning '% desks of no clinic were set aside in public.zizo_rows_of_no_clinic', v_aside;
  end if;
end
$$;
select public.zizo_put('public.zizo_desks',
  (select not a.attnotnull from pg_catalog.pg_attribute a
    where a.attrelid = 'public.zizo_desks'::regclass and a.attname = 'organization_id'),
  'alter table public.zizo_desks alter column organization_id set not null');

-- The cascade that deletes a user's profile runs before the user's capture
-- (and the profile's own triggers later still), so the clinic is noted here,
-- before the user's row goes, in the transaction's setting
-- zizo.departing_users: a JSON object of clinic ids by user id.
create or replace function public.zizo_sync_note_departing_user() returns trigger
language plpgsql security definer
set search_path to 'public'
as $$
declare
  v_org text;
begin
  select p.organization_id::text into v_org from public.profiles p where p.id = old.id;
  if v_org is not null then
    perform pg_catalog.set_config(
      'zizo.departing_users',
      (coalesce(nullif(pg_catalog.current_setting('zizo.departing_users', true), '')::jsonb, '{}'::jsonb)
        || pg_catalog.jsonb_build_object(old.id::text, v_org))::text,
      true);
  end if;
  return old;
end
$$;
revoke all on function public.zizo_sync_note_departing_user() from public, anon, authenticated;
select public.zizo_put_trigger('auth.users', 'zizo_sync_departing', 'before delete',
  'for each row execute function public.zizo_sync_note_departing_user()', true);

-- The change log's capture. Each synchronised table gets a trigger function of
-- its own, made here from its clinic column and key columns, and three
-- statement triggers that hand it the statement's rows as transition tables
-- (a trigger with transition tables serves one event): zizo_sync for inserts,
-- zizo_sync_update and zizo_sync_delete. So a statement writes its entries
-- with one insert whatever its number of rows, each key is built from the key
-- columns alone, and the function's statements are static, planned once per
-- session.
--
-- One entry for every inserted, updated or deleted row: the key of the new
-- row (of the old row for a deletion), the row's clinic and the transaction's
-- zizo.origin (a sync applying rows sets it; local changes have none). The
-- clinic is the row's clinic column, or, for '@profile', that of the profile
-- whose id is the row's id. Deleting a user cascades its profile away before
-- the user's entries are written; zizo_sync_note_departing_user (above) noted
-- the clinic for it.
--
-- A row that leaves its clinic (a member removed, whose profile then has no
-- clinic, or moved to another) is logged under the clinic it left as well:
-- that clinic's PCs hold the row and must learn it is no longer theirs. The
-- old and new transition tables of an update hold each row's two versions in
-- the same place, which pairs them even where the key changed.
--
-- A user's clinic is its profile's, and the user is written before it (a
-- workspace made, a member invited): its own entry had no clinic then and is
-- read by no workstation. So a profile that joins a clinic logs its user
-- again, under that clinic, and one that leaves logs it under the clinic left.
--
-- Enabled ALWAYS, so a sync applying rows with session_replication_role set
-- to replica (which silences the tables' own triggers) is still captured; the
-- table's realtime triggers, when it has them, likewise. Safe to run again:
-- it replaces the function, and the triggers where they differ (the row
-- trigger of earlier versions too), each trigger dropped and made again in
-- one transaction, so no write goes uncaptured meanwhile; then drops that row
-- trigger's function once no table calls it.
create or replace function public.zizo_sync_attach(p_table text, p_org text) returns void
language plpgsql
as $$
declare
  v_table regclass := p_table::regclass;
  v_name text;
  v_function text;
  v_key text;
  v_clinic text;
  v_gone text;
  v_update text;
  v_joined text := '';
  v_moved text := '';
  v_body text;
  v_trigger text;
  v_row_function regprocedure := pg_catalog.to_regprocedure('public.zizo_sync_capture()');
begin
  select n.nspname || '.' || c.relname, 'zizo_sync_capture_' || n.nspname || '_' || c.relname
    into v_name, v_function
    from pg_catalog.pg_class c
    join pg_catalog.pg_namespace n on n.oid = c.relnamespace
   where c.oid = v_table;
  -- A longer name would be cut short by the database, and two tables could
  -- then share one function and log each other's rows under one name.
  if pg_catalog.octet_length(v_function) > 63 then
    raise exception 'zizo_sync_attach: % has too long a name for its capture function', p_table;
  end if;
  v_function := pg_catalog.format('public.%I', v_function);
  select 'pg_catalog.jsonb_build_object(' ||
         pg_catalog.string_agg(pg_catalog.format('%L, x.%I', a.attname, a.attname), ', ' order by k.ord) || ')'
    into v_key
    from pg_catalog.pg_index i
    cross join lateral pg_catalog.unnest(i.indkey::int2[]) with ordinality as k(attnum, ord)
    join pg_catalog.pg_attribute a on a.attrelid = i.indrelid and a.attnum = k.attnum
   where i.indrelid = v_table and i.indisprimary;
  if v_key is null then
    raise exception 'zizo_sync_attach: % has no primary key', p_table;
  end if;

  if p_org = '@profile' then
    v_clinic := '(select p.organization_id from public.profiles p where p.id = x.id)';
    v_gone := pg_catalog.format(
      'coalesce(%s, (nullif(pg_catalog.current_setting(%L, true), %L)::jsonb ->> x.id::text)::uuid)',
      v_clinic, 'zizo.departing_users', '');
    v_update := pg_catalog.format($f$
    insert into public.zizo_sync_log (organization_id, table_name, key, origin)
    select %s, %L, %s, v_origin from zizo_new x;$f$, v_clinic, v_name, v_key);
  else
    v_clinic := pg_catalog.format('x.%I::uuid', p_org);
    v_gone := v_clinic;
    v_update := pg_catalog.format($f$
    insert into public.zizo_sync_log (organization_id, table_name, key, origin)
    select e.clinic, %2$L, x.key, v_origin
      from (select pg_catalog.row_number() over () as place, %1$s as clinic, %3$s as key from zizo_new x) x
      join (select pg_catalog.row_number() over () as place, %1$s as clinic from zizo_old x) o using (place)
      cross join lateral (values (x.clinic, true), (o.clinic, false)) e(clinic, own)
     where e.own or (o.clinic is not null and o.clinic is distinct from x.clinic);$f$, v_clinic, v_name, v_key);
  end if;
  if v_name = 'public.profiles' then
    v_joined := $f$
    insert into public.zizo_sync_log (organization_id, table_name, key, origin)
    select x.organization_id, 'auth.users', pg_catalog.jsonb_build_object('id', u.id), v_origin
      from zizo_new x
      join auth.users u on u.id = x.id
     where x.organization_id is not null;$f$;
    v_moved := $f$
    insert into public.zizo_sync_log (organization_id, table_name, key, origin)
    select e.clinic, 'auth.users', pg_catalog.jsonb_build_object('id', u.id), v_origin
      from (select pg_catalog.row_number() over () as place, x.id, x.organization_id as clinic from zizo_new x) x
      join (select pg_catalog.row_number() over () as place, x.organization_id as clinic from zizo_old x) o using (place)
      join auth.users u on u.id = x.id
      cross join lateral (values (o.clinic), (x.clinic)) e(clinic)
     where o.clinic is distinct from x.clinic and e.clinic is not null;$f$;
  end if;
  v_body := pg_catalog.format($f$
declare
  v_origin text := nullif(pg_catalog.current_setting('zizo.origin', true), '');
begin
  if tg_op = 'INSERT' then
    insert into public.zizo_sync_log (organization_id, table_name, key, origin)
    select %1$s, %2$L, %3$s, v_origin from zizo_new x;%4$s
  elsif tg_op = 'UPDATE' then%5$s%6$s
  else
    insert into public.zizo_sync_log (organization_id, table_name, key, origin)
    select %7$s, %2$L, %3$s, v_origin from zizo_old x;
  end if;
  return null;
end
$f$, v_clinic, v_name, v_key, v_joined, v_update, v_moved, v_gone);
  execute pg_catalog.format(
    'create or replace function %s() returns trigger language plpgsql security definer set search_path to %L as %L',
    v_function, 'public', v_body);
  execute pg_catalog.format('revoke all on function %s() from public, anon, authenticated', v_function);

  perform public.zizo_put_trigger(v_table, 'zizo_sync', 'after insert',
    pg_catalog.format('referencing new table as zizo_new for each statement execute function %s()', v_function), true);
  perform public.zizo_put_trigger(v_table, 'zizo_sync_update', 'after update',
    pg_catalog.format('referencing old table as zizo_old new table as zizo_new'
                      ' for each statement execute function %s()', v_function), true);
  perform public.zizo_put_trigger(v_table, 'zizo_sync_delete', 'after delete',
    pg_catalog.format('referencing old table as zizo_old for each statement execute function %s()', v_function), true);
  for v_trigger in
    select t.tgname from pg_catalog.pg_trigger t
     where t.tgrelid = v_table and t.tgname in ('zizo_realtime', 'zizo_realtime_update') and t.tgenabled <> 'A'
  loop
    perform public.zizo_put(v_table, true,
      pg_catalog.format('alter table %s enable always trigger %I', v_table, v_trigger));
  end loop;

  -- Made after the table's own changes, apart or not: the row function goes
  -- once the last table that called it no longer does.
  if v_row_function is not null then
    perform public.zizo_put(null, true, $u$
do $d$
begin
  if pg_catalog.to_regprocedure('public.zizo_sync_capture()') is not null
     and not exists (select from pg_catalog.pg_trigger t
                      where t.tgfoid = pg_catalog.to_regprocedure('public.zizo_sync_capture()')) then
    drop function public.zizo_sync_capture();
  end if;
end
$d$
$u$);
  end if;
end
$$;

-- The sync sets session_replication_role as service_role; only a superuser may
-- grant that, and the cloud may run this script as less.
do $$
begin
  grant set on parameter session_replication_role to service_role;
exception when others then
  raise notice 'zizo sync: could not grant session_replication_role (%), run setup as a superuser', sqlerrm;
end
$$;

grant select, insert, update, delete on public.zizo_sync_log, public.zizo_workstations, public.zizo_sync_state,
  public.zizo_leases, public.zizo_clinic_keys, public.zizo_desks to service_role;
grant usage on sequence public.zizo_sync_log_seq_seq to service_role;
-- The cloud's check of a push reads again what a push names after a schema
-- change, which it tells by their count.
do $$
begin
  if pg_catalog.to_regclass('public.zizo_schema_changes') is not null then
    grant select on public.zizo_schema_changes to service_role;
  end if;
end
$$;

-- Reserves a block of numbers from the clinic's real counters; the cloud hands
-- such blocks to its workstations. One UPDATE ... RETURNING takes the counter
-- row's lock, so two reservations never overlap. A caller whose right to act
-- for the clinic is unknown (null) is refused.
create or replace function public.zizo_reserve_ids(p_org uuid, p_entity text, p_count int) returns bigint
language plpgsql security definer
set search_path to 'public'
as $$
declare
  v_floor bigint;
  v_first bigint;
begin
  if not coalesce(public.caller_acts_for(p_org), false) then
    raise exception 'ORG_MISMATCH: cannot allocate a % for another organisation', p_entity;
  end if;
  if p_count is null or p_count < 1 or p_count > 1000 then
    raise exception 'BAD_RESERVE_COUNT: %', p_count;
  end if;
  if p_entity in ('patients', 'patient_profiles') then
    -- Kept, so that the clinic's PCs push new rows under these ids only
    -- (sql/changes/0480).
    v_first := public.allocate_numeric_id(p_org, p_entity, p_count);
    insert into public.zizo_numbers_handed (organization_id, entity, first_id, last_id)
    values (p_org, p_entity, v_first, v_first + p_count - 1);
    return v_first;
  elsif p_entity = 'receipt' then
    insert into public.id_counters (organization_id, entity, next_id)
    values (p_org, 'receipt', 1)
    on conflict (organization_id, entity) do nothing;
    update public.id_counters c
       set next_id = c.next_id + p_count
     where c.organization_id = p_org and c.entity = 'receipt'
    returning c.next_id - p_count into v_first;
    return v_first;
  elsif p_entity in ('mrn', 'slip', 'voucher') then
    v_floor := case p_entity
                 when 'mrn' then public.mrn_floor(p_org)
                 when 'slip' then public.slip_floor(p_org)
                 else public.voucher_floor(p_org)
               end;
    insert into public.id_counters (organization_id, entity, next_id)
    values (p_org, p_entity, greatest(v_floor, 1))
    on conflict (organization_id, entity) do nothing;
    if v_floor > public.org_sequence_limit() then
      raise exception 'SEQUENCE_SPACE_EXHAUSTED for %', p_entity;
    end if;
    update public.id_counters c
       set next_id = greatest(c.next_id, v_floor) + p_count, updated_at = now()
     where c.organization_id = p_org and c.entity = p_entity
    returning c.next_id - p_count into v_first;
    if v_first + p_count - 1 > public.org_sequence_limit() then
      raise exception 'SEQUENCE_SPACE_EXHAUSTED for %', p_entity;
    end if;
    return v_first;
  end if;
  raise exception 'UNKNOWN_ID_ENTITY: %', p_entity;
end
$$;
revoke all on function public.zizo_reserve_ids(uuid, text, int) from public, anon, authenticated;
grant execute on function public.zizo_reserve_ids(uuid, text, int) to service_role;

-- What a push that did a thing once more is told by (sql/changes/0482): a
-- reversed payment, a tender's debit and a reinstated write-off found by what
-- names them. (A ledger entry's reversals have billing_ledger_reversals.)
select public.zizo_put_index('public.visit_payments', 'visit_payments_reverses',
  'create index if not exists visit_payments_reverses on public.visit_payments (reverses_id)'
  ' where reverses_id is not null');
select public.zizo_put_index('public.visit_payments', 'visit_payments_ledger_entry',
  'create index if not exists visit_payments_ledger_entry on public.visit_payments (ledger_transaction_id)'
  ' where ledger_transaction_id is not null');
select public.zizo_put_index('public.write_offs', 'write_offs_reverses',
  'create index if not exists write_offs_reverses on public.write_offs (reverses_id) where reverses_id is not null');

-- Change tracking shared by the synced clinic tables.

-- A deleted row, so that a peer that copied it learns it is gone.
create sequence if not exists public.sync_tombstones_id_seq start 1 increment 1 cache 1;
create table if not exists public.sync_tombstones (
  id bigint not null default pg_catalog.nextval('public.sync_tombstones_id_seq'::regclass),
  organization_id uuid not null,
  table_name text not null,
  record_key text not null,
  deleted_at timestamptz not null default pg_catalog.now(),
  constraint sync_tombstones_pkey primary key (id)
);
select public.zizo_put('public.sync_tombstones_id_seq',
  not exists (select from pg_catalog.pg_depend d
               where d.classid = 'pg_catalog.pg_class'::regclass and d.objid = 'public.sync_tombstones_id_seq'::regclass
                 and d.refobjid = 'public.sync_tombstones'::regclass and d.deptype = 'a'),
  'alter sequence public.sync_tombstones_id_seq owned by public.sync_tombstones.id');
select public.zizo_put_index('public.sync_tombstones', 'sync_tombstones_org_deleted_idx',
  'create index if not exists sync_tombstones_org_deleted_idx
     on public.sync_tombstones (organization_id, deleted_at, id)');

-- The PCs of a clinic that report themselves through sync_changes.
create table if not exists public.sync_hubs (
  organization_id uuid not null,
  hub_id text not null,
  label text,
  first_seen_at timestamptz not null default pg_catalog.now(),
  last_seen_at timestamptz not null default pg_catalog.now(),
  constraint sync_hubs_pkey primary key (organization_id, hub_id)
);

select public.zizo_put_row_security('public.sync_tombstones');
select public.zizo_put_row_security('public.sync_hubs');
select public.zizo_put_policy('public.sync_tombstones', 'sync_tombstones_read_org',
  'for select to authenticated using (organization_id = public.get_my_org_id())');
select public.zizo_put_policy('public.sync_hubs', 'sync_hubs_read_org',
  'for select to authenticated using (organization_id = public.get_my_org_id())');
select public.zizo_put_policy('public.sync_hubs', 'sync_hubs_insert_org',
  'for insert to authenticated with check (organization_id = public.get_my_org_id())');
select public.zizo_put_policy('public.sync_hubs', 'sync_hubs_update_org',
  'for update to authenticated
     using (organization_id = public.get_my_org_id()) with check (organization_id = public.get_my_org_id())');
grant select, insert, update, delete on public.sync_tombstones, public.sync_hubs to anon, authenticated, service_role;
grant usage, select on sequence public.sync_tombstones_id_seq to anon, authenticated, service_role;

-- Arguments: the key column and 'single' or 'composite' (the key is then the
-- clinic, ':' and the column). Old tombstones are pruned lazily, about once in
-- a hundred deletions.
create or replace function public.sync_record_tombstone() returns trigger
language plpgsql security definer
set search_path to 'public'
as $$
declare
  v_row jsonb := pg_catalog.to_jsonb(old);
  v_org uuid;
  v_key text;
begin
  if tg_table_name = 'organizations' then
    v_org := (v_row ->> 'id')::uuid;
    v_key := v_row ->> 'id';
  else
    v_org := (v_row ->> 'organization_id')::uuid;
    if tg_argv[1] = 'composite' then
      v_key := (v_row ->> 'organization_id') || ':' || (v_row ->> tg_argv[0]);
    else
      v_key := v_row ->> tg_argv[0];
    end if;
  end if;
  if v_org is not null then
    insert into public.sync_tombstones (organization_id, table_name, record_key) values (v_org, tg_table_name, v_key);
  end if;
  if pg_catalog.random() < 0.01 then
    delete from public.sync_tombstones t where t.deleted_at < now() - interval '90 days';
  end if;
  return old;
end
$$;

-- A row's stamp never moves back: a writer may send a later one, never an
-- earlier one.
create or replace function public.sync_touch_updated_at() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if tg_op = 'INSERT' then
    if new.updated_at is null then
      new.updated_at := pg_catalog.now();
    end if;
  elsif new.updated_at is null or new.updated_at <= old.updated_at then
    new.updated_at := pg_catalog.now();
  end if;
  return new;
end
$$;

create or replace function public.update_updated_at_column() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  new.updated_at := pg_catalog.now();
  return new;
end
$$;

-- What a client polls to learn whether to read again: the latest stamps of
-- the clinic's synced tables, fingerprints of the small tables, the latest
-- tombstone and, for a hub that names itself, the clinic's hubs present now.
-- A hub calling every minute writes its heartbeat at most every five.
create or replace function public.sync_changes(p_organization_id uuid, p_hub_id text default null,
                                               p_hub_label text default null) returns jsonb
language plpgsql
set search_path to 'public'
as $$
declare
  v_stamps jsonb := '{}'::jsonb;
  v_prints jsonb := '{}'::jsonb;
  v_tombstones timestamptz;
  v_hubs jsonb := '[]'::jsonb;
  v_value jsonb;
  t record;
begin
  for t in
    select * from (values
      ('referring_facilities', 'updated_at'), ('referring_doctors', 'updated_at'), ('custom_tests', 'updated_at'),
      ('antibiotic_panels', 'updated_at'), ('radiology_templates', 'updated_at'), ('patient_profiles', 'updated_at'),
      ('patients', 'updated_at'), ('patient_tests', 'updated_at'), ('billing_accounts', 'updated_at'),
      ('billing_ledger_transactions', 'created_at'), ('external_department_charges', 'created_at'),
      ('visit_payments', 'created_at'), ('write_offs', 'created_at'), ('debt_contacts', 'created_at'),
      ('visit_discounts', 'created_at'), ('receipt_prints', 'created_at'), ('commission_payouts', 'created_at'),
      ('audit_log', 'created_at'), ('messaging_consents', 'created_at'), ('whatsapp_accounts', 'updated_at'),
      ('whatsapp_requests', 'updated_at'), ('whatsapp_conversations', 'updated_at'),
      ('whatsapp_messages', 'updated_at'), ('appointments', 'updated_at')) as s(tbl, col)
  loop
    if pg_catalog.to_regclass('public.' || t.tbl) is not null then
      execute pg_catalog.format('select to_jsonb(max(%I)) from public.%I where organization_id = $1', t.col, t.tbl)
        into v_value using p_organization_id;
      v_stamps := v_stamps || pg_catalog.jsonb_build_object(t.tbl, v_value);
    end if;
  end loop;

  for t in
    select * from (values ('organizations', 'id'), ('profiles', 'organization_id'),
                          ('test_prices', 'organization_id')) as s(tbl, col)
  loop
    if pg_catalog.to_regclass('public.' || t.tbl) is not null then
      execute pg_catalog.format(
        'select to_jsonb(count(*)::text || ''|'' || coalesce(max(updated_at)::text, '''')) from public.%I where %I = $1',
        t.tbl, t.col)
        into v_value using p_organization_id;
      v_prints := v_prints || pg_catalog.jsonb_build_object(t.tbl, v_value);
    end if;
  end loop;

  select max(s.deleted_at) into v_tombstones from public.sync_tombstones s where s.organization_id = p_organization_id;

  if p_hub_id is not null then
    if not exists (select from public.sync_hubs h
                    where h.organization_id = p_organization_id and h.hub_id = p_hub_id
                      and h.last_seen_at >= now() - interval '5 minutes'
                      and h.label is not distinct from p_hub_label) then
      insert into public.sync_hubs as h (organization_id, hub_id, label)
      values (p_organization_id, p_hub_id, p_hub_label)
      on conflict (organization_id, hub_id) do update
        set label = excluded.label,
            last_seen_at = now(),
            first_seen_at = case when h.last_seen_at < now() - interval '15 minutes' then now() else h.first_seen_at end;
    end if;
    select coalesce(pg_catalog.jsonb_agg(pg_catalog.jsonb_build_object(
             'hub_id', h.hub_id, 'label', h.label, 'first_seen_at', h.first_seen_at, 'last_seen_at', h.last_seen_at)
             order by h.first_seen_at, h.hub_id), '[]'::jsonb)
      into v_hubs
      from public.sync_hubs h
     where h.organization_id = p_organization_id and h.last_seen_at >= now() - interval '15 minutes';
  end if;

  return pg_catalog.jsonb_build_object('stamps', v_stamps, 'prints', v_prints,
                                       'tombstones', pg_catalog.to_jsonb(v_tombstones), 'hubs', v_hubs);
end
$$;
grant execute on function public.sync_changes(uuid, text, text) to anon, authenticated, service_role;

-- The trigger matrix of the synced clinic tables (the change-log capture is
-- attached by the start-up's "sync triggers" step). Put in place on every
-- run, so an existing database takes the current definitions where they
-- differ; every table ships with the schema, so a missing one stops the
-- script with its name. Realtime is enabled ALWAYS, like the capture, so
-- rows a sync applies are announced too; the tombstones' own
-- announcement is not, since a sync never applies tombstones. Of one timing,
-- triggers fire in name order: sync_touch_updated_at runs before update_*.
do $$
declare
  m record;
  v_table regclass;
begin
  for m in
    select * from (values
      ('antibiotic_panels', true, 'gram', 'composite', true, false),
      ('appointments', false, 'id', 'single', true, false),
      ('audit_log', false, 'id', 'single', false, false),
      ('billing_accounts', true, 'id', 'single', true, false),
      ('billing_ledger_transactions', true, 'id', 'single', false, false),
      ('commission_payouts', true, 'id', 'single', false, false),
      ('custom_tests', true, 'id', 'composite', true, true),
      ('debt_contacts', true, 'id', 'single', false, false),
      ('external_department_charges', true, 'id', 'single', false, false),
      ('invitations', true, null, null, false, false),
      ('messaging_consents', false, 'id', 'single', false, false),
      ('organizations', true, 'id', 'single', true, false),
      ('patient_profiles', true, 'id', 'single', true, true),
      ('patient_tests', true, 'id', 'single', true, true),
      ('patients', true, 'id', 'single', true, true),
      ('profiles', true, 'id', 'single', true, false),
      ('radiology_templates', true, 'id', 'single', true, true),
      ('receipt_prints', false, 'id', 'single', false, false),
      ('referring_doctors', true, 'id', 'single', true, true),
      ('referring_facilities', true, 'id', 'single', true, true),
      ('sync_tombstones', true, null, null, false, false),
      ('test_prices', true, 'test_id', 'composite', true, false),
      ('visit_discounts', true, 'id', 'single', false, false),
      ('visit_payments', true, 'id', 'single', false, false),
      ('whatsapp_accounts', false, 'organization_id', 'single', true, false),
      ('whatsapp_conversations', true, 'id', 'single', true, false),
      ('whatsapp_messages', false, 'id', 'single', true, false),
      ('whatsapp_requests', false, 'id', 'single', true, false),
      ('write_offs', true, 'id', 'single', false, false)
    ) as s(tbl, notify, tomb_key, tomb_mode, touch, stamp)
  loop
    if pg_catalog.to_regclass('public.' || m.tbl) is null then
      raise exception 'zizo sync: public.% is missing', m.tbl;
    end if;
    v_table := pg_catalog.format('public.%I', m.tbl)::regclass;
    if m.notify then
      perform public.zizo_realtime_attach(v_table, m.tbl <> 'sync_tombstones');
    end if;
    if m.tomb_key is not null then
      perform public.zizo_put_trigger(v_table, 'sync_record_tombstone', 'after delete',
        pg_catalog.format('for each row execute function public.sync_record_tombstone(%L, %L)',
                          m.tomb_key, m.tomb_mode));
    end if;
    if m.touch then
      perform public.zizo_put_trigger(v_table, 'sync_touch_updated_at', 'before insert or update',
        'for each row execute function public.sync_touch_updated_at()');
    end if;
    if m.stamp then
      perform public.zizo_put_trigger(v_table, 'update_' || m.tbl || '_updated_at', 'before update',
        'for each row execute function public.update_updated_at_column()');
    end if;
  end loop;
end
$$;
