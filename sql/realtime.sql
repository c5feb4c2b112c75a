-- The realtime notification: every inserted or updated row of a watched table
-- is announced on the channel zizo_changes, which the server's listener fans
-- out to websocket subscribers and to the desks' change feed. PostgreSQL
-- delivers it at commit, and never for a rolled-back change. Deletions are
-- not announced. Applied on every start: safe to run again.

-- The payload names the row, not its content: a subscriber reads the row
-- itself, under its own rights. A trigger function runs only as a trigger, so
-- the definer's rights give nothing away; the fixed path keeps a caller's
-- search_path from choosing which functions it calls.
create or replace function public.zizo_realtime_notify() returns trigger
language plpgsql security definer
set search_path to 'pg_catalog'
as $$
declare
  r jsonb := pg_catalog.to_jsonb(new);
begin
  perform pg_catalog.pg_notify(
    'zizo_changes',
    pg_catalog.json_build_object('t', tg_table_name, 'e', tg_op, 'id', r ->> 'id', 'o', r ->> 'organization_id')::text);
  return null;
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
    execute pg_catalog.format('drop trigger if exists zizo_realtime on %I.%I', t.schemaname, t.tablename);
    execute pg_catalog.format(
      'create trigger zizo_realtime after insert or update on %I.%I for each row execute function public.zizo_realtime_notify()',
      t.schemaname, t.tablename);
  end loop;
end
$$;
