-- Number blocks: a workstation may be cut off from the cloud, so every number
-- it hands out (visit and person ids, receipt serials, MRN, slip and payout
-- voucher sequences) comes from a block the cloud reserved for it from the
-- clinic's real counters, and never clashes with one given out elsewhere.
-- This script adds the blocks and the hook zizo_take_ids; the clinic schema's
-- numbering functions call the hook wherever it exists, so their one
-- definition (and every number format) holds here too. Applied by a
-- workstation's start that finds it, or what the scripts made, changed since
-- the last one applied them, never in the cloud; safe to run again, and a run
-- keeps the blocks. What takes a lock goes through sql/put.sql's functions.

-- A block holds next_id to last_id; a spent one is deleted. A workstation
-- serves one clinic, so every block is its clinic's.
create table if not exists public.zizo_id_blocks (
  id bigserial primary key,
  entity text not null,
  next_id bigint not null,
  last_id bigint not null
);
-- Named and put in place at each run, so a database of an earlier version
-- takes the kinds added since (payout vouchers).
select public.zizo_put_constraint('public.zizo_id_blocks', 'zizo_id_blocks_entity_check',
  'check (entity in (''patients'', ''patient_profiles'', ''receipt'', ''mrn'', ''slip'', ''voucher''))');
select public.zizo_put_row_security('public.zizo_id_blocks');
grant select, insert, update, delete on public.zizo_id_blocks to service_role;
grant usage on sequence public.zizo_id_blocks_id_seq to service_role;

-- A request is never split across blocks: the oldest block that holds all of
-- it serves it. The chosen row stays locked until the caller's transaction
-- ends, so concurrent takers get distinct numbers; one that waited sees the
-- block as the first left it and passes it over when it no longer fits. A
-- rolled-back caller gives its numbers back.
create or replace function public.zizo_take_ids(p_entity text, p_count int) returns bigint
language plpgsql security definer
set search_path to 'public'
as $$
declare
  v_block bigint;
  v_first bigint;
begin
  -- A count below 1 would hand out a number twice (or move a block back).
  if p_count is null or p_count < 1 then
    raise exception 'BAD_ID_COUNT: %', p_count;
  end if;
  select b.id, b.next_id into v_block, v_first
    from public.zizo_id_blocks b
   where b.entity = p_entity and b.next_id + p_count - 1 <= b.last_id
   order by b.id
   limit 1
     for update;
  if not found then
    raise exception 'WORKSTATION_IDS_EXHAUSTED: %', p_entity;
  end if;
  update public.zizo_id_blocks b set next_id = b.next_id + p_count where b.id = v_block;
  delete from public.zizo_id_blocks b where b.entity = p_entity and b.next_id > b.last_id;
  return v_first;
end
$$;

-- What the sync client reads to know when to ask the cloud for more.
create or replace function public.zizo_ids_left(p_entity text) returns bigint
language sql stable security definer
set search_path to 'public'
as $$
  select coalesce(sum(b.last_id - b.next_id + 1), 0)::bigint from public.zizo_id_blocks b where b.entity = p_entity
$$;

-- Only the clinic schema's numbering functions (which run as their owner)
-- and the sync client take numbers directly.
revoke all on function public.zizo_take_ids(text, int), public.zizo_ids_left(text) from public, anon, authenticated;
grant execute on function public.zizo_take_ids(text, int), public.zizo_ids_left(text) to service_role;

-- Local changes the cloud will never take (a row it refuses, one too large to
-- send), set aside so that they hold back no later change; kept for support
-- to look at until the cloud takes a later change of the same row. Not
-- synchronised: no capture trigger.
create table if not exists public.zizo_sync_parked (
  id bigserial primary key,
  table_name text not null,
  key jsonb not null,
  row jsonb,
  message text not null,
  at timestamptz not null default pg_catalog.now()
);
select public.zizo_put_row_security('public.zizo_sync_parked');
grant select, insert, update, delete on public.zizo_sync_parked to service_role;
grant usage on sequence public.zizo_sync_parked_id_seq to service_role;

-- This PC's rows that did again what another site had done first, a thing
-- done once (a ledger entry reversed, a payment taken back): the cloud kept
-- the other and this PC took its own back. Kept for the status and support.
-- Not synchronised: no capture trigger.
create table if not exists public.zizo_sync_undone (
  id bigserial primary key,
  table_name text not null,
  key jsonb not null,
  row jsonb,
  message text not null,
  at timestamptz not null default pg_catalog.now()
);
select public.zizo_put_row_security('public.zizo_sync_undone');
grant select, insert, update, delete on public.zizo_sync_undone to service_role;
grant usage on sequence public.zizo_sync_undone_id_seq to service_role;

-- Changes from the cloud that this database refused (a slip number a local
-- patient already holds, say), set aside so that the pulls after them go on;
-- one per row, the latest refused change of it, kept for support to look at
-- while it is out. Not synchronised: no capture trigger.
create table if not exists public.zizo_sync_set_aside (
  id bigserial primary key,
  table_name text not null,
  key jsonb not null,
  row jsonb,
  message text not null,
  at timestamptz not null default pg_catalog.now(),
  unique (table_name, key)
);
-- A change of this PC's own that a restore found older than the cloud's row
-- (the restored database's push): the cloud's row stands here, so it is never
-- tried again, only kept to be looked at. Every other row is the cloud's
-- change, tried again each round until it is written or a newer change of
-- its row comes. Added once; an earlier version told its own changes by their
-- reason alone.
do $$
begin
  if not exists (select from pg_catalog.pg_attribute a
                  where a.attrelid = 'public.zizo_sync_set_aside'::regclass and a.attname = 'local'
                    and not a.attisdropped) then
    alter table public.zizo_sync_set_aside add column local boolean not null default false;
    update public.zizo_sync_set_aside set local = true
     where message like 'this database was restored from a backup, and the cloud''s row changed after%';
  end if;
end
$$;
select public.zizo_put_row_security('public.zizo_sync_set_aside');
grant select, insert, update, delete on public.zizo_sync_set_aside to service_role;
grant usage on sequence public.zizo_sync_set_aside_id_seq to service_role;

-- A workstation reads its own log by position alone (every clinic) and trims
-- it below a position; without this index each page sorts the whole log.
select public.zizo_put_index('public.zizo_sync_log', 'zizo_sync_log_position',
  'create index if not exists zizo_sync_log_position on public.zizo_sync_log (tx, seq)');

-- A pulled row is held back while a desk's write of it waits to be pushed:
-- each page looks its keys up among the local writes, whatever the log's length.
select public.zizo_put_index('public.zizo_sync_log', 'zizo_sync_log_local_key',
  'create index if not exists zizo_sync_log_local_key on public.zizo_sync_log (table_name, key) where origin is null');
