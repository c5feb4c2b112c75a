-- The clinic schema: every file of this folder, concatenated in name order and
-- applied once, as one transaction, to a database that has no
-- public.organizations yet. Later changes to an existing database come only
-- from the idempotent scripts applied after it, never from here.
--
-- Layout: one file per area, each self-contained in this order: functions,
-- tables, keys and indexes, triggers, foreign keys to tables of earlier files,
-- row-level security with the area's policies, and the area's privileges.
-- A reference to a table of a later area is added by that area's file
-- (alter table ... add constraint), so a file never names what does not exist
-- yet. Numbers are left free between files for areas still to come.
--
-- Money is naira in numeric columns; sums are compared with half a kobo of
-- tolerance (0.005) and results are rounded to two places. The server turns
-- every amount into whole kobo as it reads it.

set statement_timeout = 0;
set lock_timeout = 0;
set idle_in_transaction_session_timeout = 0;
set client_encoding = 'UTF8';
set standard_conforming_strings = on;
-- Every name below is schema-qualified, and every function that needs
-- unqualified names fixes its own search_path.
select pg_catalog.set_config('search_path', '', false);
-- Functions may name tables and functions created further down (or in a later
-- file), so bodies are checked when they first run, not when created.
set check_function_bodies = false;
set xmloption = content;
set client_min_messages = warning;
set row_security = off;

grant usage on schema public to anon, authenticated, service_role;

-- The four standard policies of a clinic table, by suffix: members of the
-- clinic read, insert and update its rows; deleting needs an admin as well.
-- A table without a policy for a command refuses that command to
-- authenticated. Lives in pg_temp: it exists only while the schema is applied.
create function pg_temp.create_org_policies(p_table text, p_kinds text[]) returns void
language plpgsql
as $$
declare
  v_clinic constant text := 'organization_id = public.get_my_org_id()';
  v_kind text;
begin
  foreach v_kind in array p_kinds loop
    execute case v_kind
      when 'read_org' then
        pg_catalog.format('create policy %I on public.%I for select to authenticated using (%s)',
                          p_table || '_read_org', p_table, v_clinic)
      when 'insert_org' then
        pg_catalog.format('create policy %I on public.%I for insert to authenticated with check (%s)',
                          p_table || '_insert_org', p_table, v_clinic)
      when 'update_org' then
        pg_catalog.format('create policy %I on public.%I for update to authenticated using (%s) with check (%s)',
                          p_table || '_update_org', p_table, v_clinic, v_clinic)
      when 'delete_org' then
        pg_catalog.format('create policy %I on public.%I for delete to authenticated using (%s and public.is_admin())',
                          p_table || '_delete_org', p_table, v_clinic)
    end;
  end loop;
end
$$;
