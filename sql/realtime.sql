-- The realtime notification: every inserted or updated row of a watched table
-- is announced on the channel zizo_changes, which the server's listener fans
-- out to websocket subscribers and to the desks' change feed. PostgreSQL
-- delivers it at commit, and never for a rolled-back change. Deletions are
-- not announced. Applied by every start that finds it, or what the scripts
-- made, changed since the last one applied them: safe to run again.

-- The payload names the row, not its content: a subscriber reads the row
-- itself, under its own rights. A trigger function runs only as a trigger, so
-- the definer's rights give nothing away; the fixed path keeps a caller's
-- search_path from choosing which functions it calls.
--
-- Attached by zizo_realtime_attach, it runs once per statement over the
-- statement's rows (the transition table zizo_new), its arguments naming
-- which of the columns id and organization_id the table has: the statement
-- that reads them is chosen by them, so each table's is planned once and
-- never names a column the table lacks. Attached for each row, with no
-- arguments, it announces the one row.
create or replace function public.zizo_realtime_notify() returns trigger
language plpgsql security definer
set search_path to 'pg_catalog'
as $$
declare
  r jsonb;
begin
  if tg_level = 'ROW' then
    r := pg_catalog.to_jsonb(new);
    perform pg_catalog.pg_notify(
      'zizo_changes',
      pg_catalog.json_build_object('t', tg_table_name, 'e', tg_op, 'id', r ->> 'id', 'o', r ->> 'organization_id')::text);
  elsif 'id' = any (tg_argv) and 'organization_id' = any (tg_argv) then
    perform pg_catalog.pg_notify(
      'zizo_changes',
      pg_catalog.json_build_object('t', tg_table_name, 'e', tg_op, 'id', pg_catalog.to_jsonb(x.id) #>> '{}',
                                   'o', pg_catalog.to_jsonb(x.organization_id) #>> '{}')::text)
      from zizo_new x;
  elsif 'id' = any (tg_argv) then
    perform pg_catalog.pg_notify(
      'zizo_changes',
      pg_catalog.json_build_object('t', tg_table_name, 'e', tg_op, 'id', pg_catalog.to_jsonb(x.id) #>> '{}',
                                   'o', null::text)::text)
      from zizo_new x;
  elsif 'organization_id' = any (tg_argv) then
    perform pg_catalog.pg_notify(
      'zizo_changes',
      pg_catalog.json_build_object('t', tg_table_name, 'e', tg_op, 'id', null::text,
                                   'o', pg_catalog.to_jsonb(x.organization_id) #>> '{}')::text)
      from zizo_new x;
  else
    perform pg_catalog.pg_notify(
      'zizo_changes',
      pg_catalog.json_build_object('t', tg_table_name, 'e', tg_op, 'id', null::text, 'o', null::text)::text)
      from zizo_new x;
  end if;
  return null;
end
$$;

-- Announces a table's inserts (zizo_realtime) and updates
-- (zizo_realtime_update), the triggers enabled ALWAYS where `p_always`: a
-- trigger with a transition table serves one event. Replaces triggers that
-- differ, the row trigger of earlier versions too, and leaves the others.
drop function if exists public.zizo_realtime_attach(regclass);
create or replace function public.zizo_realtime_attach(p_table regclass, p_always boolean default false) returns void
language plpgsql
as $$
declare
  v_action text;
begin
  select pg_catalog.format(
           'referencing new table as zizo_new for each statement execute function public.zizo_realtime_notify(%s)',
           coalesce(pg_catalog.string_agg(pg_catalog.quote_literal(a.attname), ', ' order by a.attname), ''))
    into v_action
    from pg_catalog.pg_attribute a
   where a.attrelid = p_table and a.attname in ('id', 'organization_id') and a.attnum > 0 and not a.attisdropped;
  perform public.zizo_put_trigger(p_table, 'zizo_realtime', 'after insert', v_action, p_always);
  perform public.zizo_put_trigger(p_table, 'zizo_realtime_update', 'after update', v_action, p_always);
end
$$;

-- A database that publishes tables for realtime (the hosted cloud) announces
-- every published table; a workstation has no such publication.
do $$
declare
  t record;
begin
  for t in
    select p.schemaname, p.tablename
      from pg_catalog.pg_publication_tables p
     where p.pubname = 'supabase_realtime' and p.schemaname = 'public'
  loop
    perform public.zizo_realtime_attach(pg_catalog.format('%I.%I', t.schemaname, t.tablename)::regclass);
  end loop;
end
$$;
