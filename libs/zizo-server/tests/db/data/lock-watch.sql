-- What each transaction of a start holds, and for how long, over a database
-- whose tables are filled (lock_watch.filled, set after this runs): for every
-- command that changes the schema, as it begins and ends, the tables that
-- were there before the transaction's first such command which the
-- transaction holds against writes, and how many rows of the filled tables
-- it has read or written so far; at its commit, that count once more. A
-- schema change's transaction, and each of what it handed apart, is named by
-- its record. Run once, as the superuser, before the start it watches.

create schema lock_watch;

create table lock_watch.filled (rel oid primary key);
create table lock_watch.existing (tx xid8 not null, rel oid not null, primary key (tx, rel));
create table lock_watch.points (
  n bigserial primary key,
  tx xid8 not null,
  event text not null,
  tag text not null,
  held text[] not null,
  work bigint not null
);
create table lock_watch.ends (tx xid8 primary key, work bigint not null);
create table lock_watch.labels (tx xid8 primary key, label text not null);

-- Rows of the filled tables read (by a scan or through an index) or written
-- in this transaction so far.
create function lock_watch.work() returns bigint
language sql
as $$
  select coalesce(sum(pg_catalog.pg_stat_get_xact_tuples_returned(r.rel)
                      + pg_catalog.pg_stat_get_xact_tuples_fetched(r.rel)
                      + pg_catalog.pg_stat_get_xact_tuples_inserted(r.rel)
                      + pg_catalog.pg_stat_get_xact_tuples_updated(r.rel)
                      + pg_catalog.pg_stat_get_xact_tuples_deleted(r.rel)), 0)::bigint
    from (select f.rel from lock_watch.filled f
          union all
          select i.indexrelid from lock_watch.filled f join pg_catalog.pg_index i on i.indrelid = f.rel) r
$$;

-- The tables there before this transaction changed the schema that it holds
-- in a mode a write waits on.
create function lock_watch.held() returns text[]
language sql
as $$
  select coalesce(pg_catalog.array_agg(distinct pg_catalog.format('%I.%I', n.nspname, c.relname)), '{}')
    from pg_catalog.pg_locks l
    join lock_watch.existing e on e.rel = l.relation and e.tx = pg_catalog.pg_current_xact_id()
    join pg_catalog.pg_class c on c.oid = l.relation
    join pg_catalog.pg_namespace n on n.oid = c.relnamespace
   where l.pid = pg_catalog.pg_backend_pid() and l.granted and l.locktype = 'relation'
     and l.mode in ('ShareLock', 'ShareRowExclusiveLock', 'ExclusiveLock', 'AccessExclusiveLock')
$$;

create function lock_watch.note(p_event text, p_tag text) returns void
language plpgsql
as $$
begin
  if not exists (select from lock_watch.existing e where e.tx = pg_catalog.pg_current_xact_id()) then
    insert into lock_watch.existing (tx, rel)
    select pg_catalog.pg_current_xact_id(), c.oid
      from pg_catalog.pg_class c join pg_catalog.pg_namespace n on n.oid = c.relnamespace
     where c.relkind in ('r', 'p') and n.nspname not in ('pg_catalog', 'information_schema', 'lock_watch')
       and n.nspname not like 'pg\_%';
  end if;
  insert into lock_watch.points (tx, event, tag, held, work)
  values (pg_catalog.pg_current_xact_id(), p_event, p_tag, lock_watch.held(), lock_watch.work());
end
$$;

create function lock_watch.at_commit() returns trigger
language plpgsql
as $$
begin
  insert into lock_watch.ends (tx, work) values (pg_catalog.pg_current_xact_id(), lock_watch.work())
  on conflict (tx) do update set work = greatest(lock_watch.ends.work, excluded.work);
  return null;
end
$$;
create constraint trigger lock_watch_at_commit after insert on lock_watch.points
  deferrable initially deferred for each row execute function lock_watch.at_commit();

create function lock_watch.recorded() returns trigger
language plpgsql
as $$
declare
  v_label text;
begin
  if tg_op = 'INSERT' then
    v_label := new.name;
  else
    v_label := old.name || ' apart ' || old.place;
  end if;
  insert into lock_watch.labels (tx, label) values (pg_catalog.pg_current_xact_id(), v_label)
  on conflict (tx) do nothing;
  perform lock_watch.note('recorded', tg_table_name);
  return null;
end
$$;
create trigger lock_watch_recorded after insert on public.zizo_schema_changes
  for each row execute function lock_watch.recorded();
create trigger lock_watch_recorded after delete on public.zizo_schema_changes_apart
  for each row execute function lock_watch.recorded();

create function lock_watch.noted() returns event_trigger
language plpgsql
as $$
begin
  perform lock_watch.note(tg_event, tg_tag);
end
$$;
create event trigger lock_watch_begins on ddl_command_start execute function lock_watch.noted();
create event trigger lock_watch_ends on ddl_command_end execute function lock_watch.noted();
alter event trigger lock_watch_begins enable always;
alter event trigger lock_watch_ends enable always;

-- Each table a transaction held so, with what it did from the command that
-- took the hold (or from the moment before, for one taken otherwise) to its
-- commit: `work` rows of the filled tables.
create function lock_watch.holds() returns table (label text, held text, tag text, work bigint)
language sql
as $$
  with p as (
    select p.*, pg_catalog.lag(p.work) over (partition by p.tx order by p.n) as before,
           (select s.work from lock_watch.points s
             where s.tx = p.tx and s.n < p.n and s.event = 'ddl_command_start' order by s.n desc limit 1) as at_start
      from lock_watch.points p),
  firsts as (
    select distinct on (p.tx, t) p.tx, t,  p.tag,
           case when p.event = 'ddl_command_end' then p.at_start else coalesce(p.before, 0) end as since
      from p, pg_catalog.unnest(p.held) t
     order by p.tx, t, p.n)
  select coalesce(l.label, 'a transaction of the start'), f.t, f.tag, e.work - f.since
    from firsts f
    join lock_watch.ends e on e.tx = f.tx
    left join lock_watch.labels l on l.tx = f.tx
$$;

-- The tables a clinic's work fills: those holding a thousand rows and more.
insert into lock_watch.filled (rel)
select c.oid from pg_catalog.pg_class c
 where c.relnamespace = 'public'::regnamespace and c.relkind = 'r' and c.reltuples >= 1000;
