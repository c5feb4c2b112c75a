-- What the cloud checks of a PC's pushed rows (sql/changes/0480, 0531:
-- every column, text and JSON member public.zizo_clinic_references lists)
-- is now checked of a member's writes too, the gateway's and the desk's, by
-- the database itself: before, a member's write met the foreign keys and
-- the reference rules alone, and a row could name another clinic's
-- signature, conversation, booking, visit, wallet, message or audit entry
-- in a text or a JSON member. Each table the list names gets one check per
-- statement made from the list (public.put_reference_rules, run by every
-- start through sql/references.sql), so a new line of the list is kept on
-- every road with no new code. The check reads each line as the push does.
-- It does not fire in replica mode: there the sync writes rows the push
-- checked already, set-based, in each table's own statement
-- (libs/zizo-server/src/sync/references.cpp), or the cloud's own rows at a PC.

-- Whether a visit or person id is the clinic's to name before any row
-- stands under it: within a block the cloud handed to the clinic itself.
-- The ids handed before blocks were kept are every clinic's (0480, 0512),
-- so a row naming one that no row holds yet would name whichever clinic's
-- row lands there first; it is not the clinic's to name. A PC holds only
-- its clinic's rows and takes its ids from its clinic's blocks, so there
-- every id is; the cloud checks them again as the PC pushes them. With no
-- search path of its own (its names carry their schema) the statement that
-- calls it takes it in rather than calling it for each row.
create or replace function public.zizo_number_of_clinic(p_org uuid, p_entity text, p_id bigint) returns boolean
language sql stable
as $$
  select public.numbers_from_blocks() or public.zizo_number_handed_to(p_org, p_entity, p_id)
$$;

-- What is amiss with one place of a row `t` of the clinic `p_clinic` (an
-- expression over `t`), for the lines of the list held there under one
-- condition (`p_lines`: rows of zizo_clinic_references as jsonb): the
-- refusal's words ("payload.visitId names another clinic's row"), null when
-- nothing is. A place names a row of the clinic, a member of it or of none,
-- or nothing yet; never another clinic's row, nor a visit or person by an
-- id no row holds and the clinic was not handed.
create or replace function public.zizo_reference_fault(p_lines jsonb, p_clinic text) returns text
language plpgsql immutable
set search_path to 'public'
as $$
declare
  v_first jsonb := p_lines -> 0;
  v_array boolean := coalesce((v_first ->> 'in_array')::boolean, false);
  v_place text := (v_first ->> 'column_name') || coalesce('.' || (v_first ->> 'json_member'), '');
  v_held text;
  v_line jsonb;
  v_value text;
  v_own text[] := '{}';
  v_other text[] := '{}';
  v_some_number text[] := '{}';
  v_none_handed text := '';
  v_fault text;
begin
  v_held := case when v_array then 'e.v'
                 else public.zizo_reference_value(v_first ->> 'column_name', null, v_first ->> 'json_member',
                                                  v_first ->> 'text_prefix') end;
  for v_line in select l from pg_catalog.jsonb_array_elements(p_lines) l loop
    v_value := case when not v_array
                    then public.zizo_reference_value(v_line ->> 'column_name', v_line ->> 'value_type',
                                                     v_line ->> 'json_member', v_line ->> 'text_prefix')
                    when v_line ->> 'value_type' = 'bigint' then 'public.bigint_or_null(e.v::text)'
                    when v_line ->> 'value_type' = 'uuid' then 'public.uuid_or_null(e.v::text)'
                    else 'e.v' end;
    if (v_line ->> 'member')::boolean then
      v_own := v_own || pg_catalog.format('exists (select from public.profiles x where x.id = %s'
                                          ' and (x.organization_id = %s or x.organization_id is null))',
                                          v_value, p_clinic);
      v_other := v_other || pg_catalog.format('exists (select from public.profiles x where x.id = %s'
                                              ' and x.organization_id <> %s)', v_value, p_clinic);
    elsif v_line ->> 'target_clinic' is null then
      v_own := v_own || pg_catalog.format('exists (select from %s x where x.%I = %s)', v_line ->> 'target_table',
                                          v_line ->> 'target_column', v_value);
    else
      v_own := v_own || pg_catalog.format('exists (select from %s x where x.%I = %s and x.%I = %s)',
                                          v_line ->> 'target_table', v_line ->> 'target_column', v_value,
                                          v_line ->> 'target_clinic', p_clinic);
      v_other := v_other || pg_catalog.format('exists (select from %s x where x.%I = %s and x.%I <> %s)',
                                              v_line ->> 'target_table', v_line ->> 'target_column', v_value,
                                              v_line ->> 'target_clinic', p_clinic);
    end if;
    if v_line ->> 'numbered' is not null then
      v_some_number := v_some_number || (v_value || ' is not null');
      v_none_handed := v_none_handed || pg_catalog.format(' and not public.zizo_number_of_clinic(%s, %L, %s)',
                                                          p_clinic, v_line ->> 'numbered', v_value);
    end if;
  end loop;
  v_fault := pg_catalog.format('case when %s is null%s then null when %s then null',
                               v_held,
                               coalesce(' or not coalesce(' || (v_first ->> 'condition') || ', false)', ''),
                               pg_catalog.array_to_string(v_own, ' or '));
  if pg_catalog.cardinality(v_other) > 0 then
    v_fault := v_fault || pg_catalog.format(' when %s then %L', pg_catalog.array_to_string(v_other, ' or '),
                                            v_place || ' names another clinic''s row');
  end if;
  if pg_catalog.cardinality(v_some_number) > 0 then
    v_fault := v_fault || pg_catalog.format(' when (%s)%s then %L', pg_catalog.array_to_string(v_some_number, ' or '),
                                            v_none_handed,
                                            v_place || ' names a row that exists nowhere, by a number not handed'
                                            ' to this clinic');
  end if;
  v_fault := v_fault || ' end';
  if v_array then
    -- An array is told by the first of its elements that is amiss.
    v_fault := pg_catalog.format('(select s.f from (select %s as f from pg_catalog.unnest(t.%I) e(v)) s'
                                 ' where s.f is not null limit 1)', v_fault, v_first ->> 'column_name');
  end if;
  return v_fault;
end
$$;

-- Every place of `p_table` (as the list names it, "public.patients") that
-- holds a reference, with what is amiss with it (zizo_reference_fault) over
-- a row `t` of the clinic `p_clinic`: the lines of one column, JSON member,
-- prefix and condition fault together, as a link to a referrer's statement
-- names a doctor or a facility. The cloud's check of a push reads the same
-- (libs/zizo-server/src/sync/references.cpp), with the pushing clinic.
create or replace function public.zizo_reference_faults(p_table text, p_clinic text)
returns table (column_name text, json_member text, text_prefix text, condition text, in_array boolean, fault text)
language sql stable
set search_path to 'public'
as $$
  select p.column_name, p.json_member, p.text_prefix, p.condition, p.in_array,
         public.zizo_reference_fault(p.lines, p_clinic)
    from (select r.column_name, r.json_member, r.text_prefix, r.condition, pg_catalog.bool_or(r.in_array) as in_array,
                 pg_catalog.jsonb_agg(pg_catalog.to_jsonb(r) order by r.target_table, r.target_column) as lines
            from public.zizo_clinic_references(array[p_table]) r
           group by r.column_name, r.json_member, r.text_prefix, r.condition) p
   order by p.column_name, p.json_member nulls first, p.text_prefix nulls first, p.condition nulls first
$$;

-- The tables of the clinic's data the list names, with their clinic column.
create or replace function public.zizo_tables_with_references()
returns table (table_name regclass, clinic_column text)
language sql stable
set search_path to 'public'
as $$
  select distinct r.table_name::regclass, c.clinic_column
    from public.zizo_clinic_references(array(select 'public.' || pg_catalog.quote_ident(c.relname)
                                               from pg_catalog.pg_class c
                                              where c.relnamespace = 'public'::regnamespace
                                                and c.relkind in ('r', 'p'))) r
    cross join lateral (select case r.table_name when 'public.organizations' then 'id'
                                                 else 'organization_id' end as clinic_column) c
   where exists (select from pg_catalog.pg_attribute a
                  where a.attrelid = r.table_name::regclass and a.attname = c.clinic_column and not a.attisdropped)
$$;

-- The check of `p_table`'s rows, as the body of its trigger function: the
-- rows a statement inserted, or those an update changed in a place the list
-- names (its column, the row's clinic, or for a line that holds for some
-- rows only, whether it holds), so that a row stored before, naming a row
-- since gone or moved, may still be changed elsewhere, and an update of many
-- rows that names nothing anew looks nothing up. The rows before and after
-- an update are paired by their key, in one hash join; every row is looked
-- at (an aggregate, not a limit, so that no plan walks the pairs one by
-- one). A row of no clinic names nothing of a clinic's (a member who left
-- keeps what names the clinic, as the push lets it). A refusal is
-- OTHER_CLINICS_ROW, as the reference rules'.
create or replace function public.zizo_reference_check_body(p_table regclass, p_clinic_column text) returns text
language plpgsql stable
set search_path to 'public'
as $$
declare
  v_clinic text := pg_catalog.format('t.%I', p_clinic_column);
  v_name text := (select pg_catalog.format('%I.%I', n.nspname, c.relname)
                    from pg_catalog.pg_class c join pg_catalog.pg_namespace n on n.oid = c.relnamespace
                   where c.oid = p_table);
  v_inserted text[] := '{}';
  v_updated text[] := '{}';
  v_place record;
  v_changed text;
  v_unpaired text;
  v_as_jsonb text;
  v_keys text[];
  v_same_row text;
begin
  v_keys := array(select a.attname::text
                    from pg_catalog.pg_index i
                    join pg_catalog.pg_attribute a on a.attrelid = i.indrelid and a.attnum = any (i.indkey)
                   where i.indrelid = p_table and i.indisprimary
                   order by a.attnum);
  v_same_row := case when pg_catalog.cardinality(v_keys) = 0 then 'false'
                     else (select pg_catalog.string_agg(pg_catalog.format('o.%1$I = t.%1$I', k), ' and ')
                             from pg_catalog.unnest(v_keys) k) end;
  v_unpaired := case when pg_catalog.cardinality(v_keys) = 0 then 'true'
                     else pg_catalog.format('o.%I is null', v_keys[1]) end;
  for v_place in select f.* from public.zizo_reference_faults(v_name, v_clinic) f loop
    -- A row unpaired (a new key), or changed where the place is read (json,
    -- which has no equality, compared as jsonb).
    v_as_jsonb := case when (select a.atttypid from pg_catalog.pg_attribute a
                              where a.attrelid = p_table and a.attname = v_place.column_name) = 'json'::regtype
                       then '::jsonb' else '' end;
    v_changed := pg_catalog.format('%1$s or o.%3$I%4$s is distinct from t.%3$I%4$s or o.%2$I is distinct from t.%2$I',
                                   v_unpaired, p_clinic_column, v_place.column_name, v_as_jsonb);
    if v_place.condition is not null then
      v_changed := v_changed || pg_catalog.format(' or (select coalesce(%1$s, false) from (select o.*) t)'
                                                  ' is distinct from coalesce(%1$s, false)', v_place.condition);
    end if;
    v_inserted := v_inserted || pg_catalog.format('(%s)', v_place.fault);
    v_updated := v_updated || pg_catalog.format('(case when %s then %s end)', v_changed, v_place.fault);
  end loop;
  return pg_catalog.format($body$
declare
  v_fault text;
begin
  if tg_op = 'INSERT' then
    select pg_catalog.min(v.f) into v_fault
      from new_rows t cross join lateral (values %s) v(f)
     where %s is not null;
  else
    select pg_catalog.min(v.f) into v_fault
      from new_rows t left join old_rows o on %s
     cross join lateral (values %s) v(f)
     where %s is not null;
  end if;
  if v_fault is not null then
    raise exception using errcode = 'foreign_key_violation', message = %L || v_fault;
  end if;
  return null;
end
$body$, pg_catalog.array_to_string(v_inserted, ', '), v_clinic, v_same_row, pg_catalog.array_to_string(v_updated, ', '),
    v_clinic,
    'OTHER_CLINICS_ROW: ' || (select c.relname from pg_catalog.pg_class c where c.oid = p_table) || '.');
end
$$;

-- The check on every table the list names, each its own function (so that
-- its statements are planned once per connection) and two triggers, made
-- where they differ from what they should be; the check taken off a table
-- the list no longer names.
create or replace function public.put_reference_rules() returns void
language plpgsql
set search_path to pg_catalog
as $$
declare
  v_table regclass;
  v_clinic text;
  v_function text;
  v_body text;
  v_gone record;
begin
  for v_table, v_clinic in
    select r.table_name, r.clinic_column from public.zizo_tables_with_references() r order by r.table_name::text
  loop
    v_function := pg_catalog.format('public.%I',
                                    'zizo_clinic_references_of_'
                                    || (select c.relname from pg_catalog.pg_class c where c.oid = v_table));
    v_body := public.zizo_reference_check_body(v_table, v_clinic);
    if (select p.prosrc from pg_catalog.pg_proc p where p.oid = pg_catalog.to_regproc(v_function))
       is distinct from v_body then
      execute pg_catalog.format('create or replace function %s() returns trigger language plpgsql security definer'
                                ' set search_path to ''public'' as %L', v_function, v_body);
      execute pg_catalog.format('revoke all on function %s() from public', v_function);
    end if;
    perform public.zizo_put_trigger(v_table, 'zizo_clinic_references_on_insert', 'after insert',
      pg_catalog.format('referencing new table as new_rows for each statement execute function %s()', v_function));
    perform public.zizo_put_trigger(v_table, 'zizo_clinic_references_on_update', 'after update',
      pg_catalog.format('referencing old table as old_rows new table as new_rows for each statement'
                        ' execute function %s()', v_function));
  end loop;
  for v_gone in
    select distinct g.tgrelid::regclass as table_name
      from pg_catalog.pg_trigger g
     where g.tgname in ('zizo_clinic_references_on_insert', 'zizo_clinic_references_on_update')
       and g.tgrelid not in (select r.table_name from public.zizo_tables_with_references() r)
  loop
    perform public.zizo_put(v_gone.table_name, true,
      pg_catalog.format('drop trigger if exists zizo_clinic_references_on_insert on %1$s;'
                        ' drop trigger if exists zizo_clinic_references_on_update on %1$s;', v_gone.table_name));
  end loop;
end
$$;

revoke all on function public.zizo_number_of_clinic(uuid, text, bigint), public.zizo_reference_fault(jsonb, text),
  public.zizo_reference_faults(text, text), public.zizo_tables_with_references(), public.zizo_reference_check_body(regclass, text),
  public.put_reference_rules() from public, anon, authenticated;
grant execute on function public.zizo_number_of_clinic(uuid, text, bigint), public.zizo_reference_fault(jsonb, text),
  public.zizo_reference_faults(text, text) to service_role;
