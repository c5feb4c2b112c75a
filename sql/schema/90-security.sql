-- Row-level security and privileges across every area. Each area's file
-- enables row-level security on its tables and creates their policies and
-- grants; this file comes last and holds what spans all of them: the policy
-- snapshot table, the auto-enable function, and sweeps that keep the rules of
-- the whole schema whatever an area file forgot.

-- Copies of policy definitions, the fields of pg_policies as text, so that a
-- set of policies can be kept and compared later.
create table public.rls_policy_snapshot (
  taken_at timestamptz not null default now(),
  note text,
  tablename text,
  policyname text,
  cmd text,
  roles text,
  permissive text,
  qual text,
  with_check text
);

-- For an event trigger on table creation: a new table of public gets
-- row-level security at once. The schema attaches it to no event trigger.
create function public.rls_auto_enable() returns event_trigger
language plpgsql security definer
set search_path to 'pg_catalog'
as $$
declare
  v_command record;
begin
  for v_command in
    select *
      from pg_event_trigger_ddl_commands()
     where command_tag in ('CREATE TABLE', 'CREATE TABLE AS', 'SELECT INTO')
       and object_type in ('table', 'partitioned table')
  loop
    if v_command.schema_name = 'public' then
      begin
        execute format('alter table if exists %s enable row level security', v_command.object_identity);
        raise log 'rls_auto_enable: enabled RLS on %', v_command.object_identity;
      exception when others then
        raise log 'rls_auto_enable: failed to enable RLS on %', v_command.object_identity;
      end;
    else
      raise log 'rls_auto_enable: skip % (either system schema or not in enforced list: %.)',
        v_command.object_identity, v_command.schema_name;
    end if;
  end loop;
end
$$;

alter table public.rls_policy_snapshot enable row level security;
grant select, insert, update, delete on public.rls_policy_snapshot to anon, authenticated, service_role;

-- Every table of the schema has row-level security: a table without a policy
-- is then closed to every request role but the service role.
do $$
declare
  v_table regclass;
begin
  for v_table in
    select c.oid::regclass
      from pg_catalog.pg_class c
     where c.relnamespace = 'public'::regnamespace and c.relkind in ('r', 'p') and not c.relrowsecurity
  loop
    execute pg_catalog.format('alter table %s enable row level security', v_table);
  end loop;
end
$$;

-- Request roles read and write rows; they never truncate, reference or
-- attach triggers to a table.
revoke truncate, references, trigger on all tables in schema public from anon, authenticated, service_role;

-- A function that bypasses the policies is never anonymous: EXECUTE leaves
-- PUBLIC and anon. A function that was open to PUBLIC stays open to the two
-- signed-in roles; one an area limited further keeps that limit.
do $$
declare
  v_function regprocedure;
  v_was_public boolean;
begin
  for v_function, v_was_public in
    select p.oid::regprocedure,
           p.proacl is null
             or exists (select 1 from pg_catalog.aclexplode(p.proacl) a where a.grantee = 0 and a.privilege_type = 'EXECUTE')
      from pg_catalog.pg_proc p
     where p.pronamespace = 'public'::regnamespace and p.prosecdef
  loop
    execute pg_catalog.format('revoke all on function %s from public, anon', v_function);
    if v_was_public then
      execute pg_catalog.format('grant execute on function %s to authenticated, service_role', v_function);
    end if;
  end loop;
end
$$;
