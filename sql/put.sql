-- How the scripts every start applies put an object in place: they look
-- first, and change nothing where it is already as they would make it, so a
-- start beside another copy's live requests takes no lock for an object that
-- is as it should be. Applied first by every start that applies the scripts;
-- safe to run again.
--
-- Whatever takes a lock that live requests wait on (a trigger, a policy, a
-- constraint, row security, an index, a column) is put through these
-- functions. Where a start
-- asks for it, by setting zizo.start_changes (a JSON array) in the script's
-- transaction, a change to a table that existed before that transaction is
-- not made there but added to that list ({"change": its statements}): the
-- start makes each one after the script commits, in a short transaction of
-- its own that waits for its one lock only briefly and gives way to live
-- traffic. An index is added as {"change": its concurrent build, "index":
-- its name}: the start builds it outside any transaction, beside the
-- table's writes. A schema change applied to a database in use asks for it
-- too: the start keeps what the change hands apart with the change's record
-- and makes it once the change commits, before the next change. Elsewhere (a
-- database the start is making, a script run by hand) and on a table the
-- transaction holds whole already (one it made), the change is made at once.
-- So what would hold a table that may be large and in use for longer than a
-- moment is handed apart: an index (zizo_put_index), a check validated
-- beside the writes, the stored rows a new trigger fills from now on
-- (zizo_put_after), never done in the transaction of a change to that table,
-- which holds the table's writes until it commits.
--
-- The functions run with pg_catalog alone on their path, so the statements
-- they are given name every object in full.

-- Whether a change to `p_table` waits for the start to make it apart: the
-- start asked for that, and this transaction does not hold the table whole.
create or replace function public.zizo_put_later(p_table regclass) returns boolean
language sql
stable
set search_path to pg_catalog
as $$
  select nullif(pg_catalog.current_setting('zizo.start_changes', true), '') is not null
     and not exists (select from pg_catalog.pg_locks l
                      where l.locktype = 'relation' and l.relation = p_table and l.pid = pg_catalog.pg_backend_pid()
                        and l.mode = 'AccessExclusiveLock' and l.granted)
$$;

-- `p_apart` added to the start's list of changes apart.
create or replace function public.zizo_put_apart(p_apart jsonb) returns void
language sql
set search_path to pg_catalog
as $$
  select pg_catalog.set_config('zizo.start_changes',
    (pg_catalog.current_setting('zizo.start_changes')::jsonb || pg_catalog.jsonb_build_array(p_apart))::text, true);
$$;

-- `p_change`, where `p_differs` (null counts as true); `p_table` is the table
-- it locks, null for none in particular.
create or replace function public.zizo_put(p_table regclass, p_differs boolean, p_change text) returns void
language plpgsql
set search_path to pg_catalog
as $$
begin
  if not coalesce(p_differs, true) then
    return;
  end if;
  if public.zizo_put_later(p_table) then
    perform public.zizo_put_apart(pg_catalog.jsonb_build_object('change', p_change));
  else
    execute p_change;
  end if;
end
$$;

-- `p_change` after the transaction that asks for it, where the start makes
-- changes apart, else at once: the work a change does on a table it locked
-- (filling a new column's stored rows after the trigger that fills new ones,
-- validating a check put on not valid), in a transaction that holds no lock a
-- write waits on. Run with the caller's path, as the change itself would run
-- it, so it names what it reads as the change does.
create or replace function public.zizo_put_after(p_change text) returns void
language plpgsql
as $$
begin
  if nullif(pg_catalog.current_setting('zizo.start_changes', true), '') is not null then
    perform public.zizo_put_apart(pg_catalog.jsonb_build_object('change', p_change));
  else
    execute p_change;
  end if;
end
$$;

-- A temporary table of the same name and columns as `p_table`, kept to the
-- end of the transaction: a trigger or policy made on it reads back as the
-- database would print it on `p_table`, without a lock on `p_table` that a
-- write waits on. One made earlier in the transaction for the same table is
-- used again (its comment names the table).
create or replace function public.zizo_put_twin(p_table regclass) returns regclass
language plpgsql
set search_path to pg_catalog
as $$
declare
  v_name name := (select c.relname from pg_catalog.pg_class c where c.oid = p_table);
  v_twin regclass := pg_catalog.to_regclass(pg_catalog.format('pg_temp.%I', v_name));
begin
  if v_twin is not null and pg_catalog.obj_description(v_twin, 'pg_class') = p_table::oid::text then
    return v_twin;
  end if;
  execute pg_catalog.format('drop table if exists pg_temp.%I', v_name);
  execute pg_catalog.format('create temporary table %I (like %s) on commit drop', v_name, p_table);
  v_twin := pg_catalog.format('pg_temp.%I', v_name)::regclass;
  execute pg_catalog.format('comment on table %s is %L', v_twin, p_table::oid::text);
  return v_twin;
end
$$;

-- The trigger "create trigger p_name p_events on p_table p_action", enabled
-- ALWAYS where `p_always`, else as a trigger is made (fires unless replica).
create or replace function public.zizo_put_trigger(p_table regclass, p_name text, p_events text, p_action text,
                                                   p_always boolean default false) returns void
language plpgsql
set search_path to pg_catalog
as $$
declare
  v_have text;
  v_enabled "char";
  v_twin regclass;
  v_want text;
begin
  select pg_catalog.pg_get_triggerdef(t.oid), t.tgenabled into v_have, v_enabled
    from pg_catalog.pg_trigger t
   where t.tgrelid = p_table and t.tgname = p_name and not t.tgisinternal;
  if v_have is not null and v_enabled = (case when p_always then 'A' else 'O' end) then
    v_twin := public.zizo_put_twin(p_table);
    execute pg_catalog.format('create trigger %I %s on %s %s', p_name, p_events, v_twin, p_action);
    select pg_catalog.pg_get_triggerdef(t.oid) into v_want
      from pg_catalog.pg_trigger t
     where t.tgrelid = v_twin and t.tgname = p_name;
    execute pg_catalog.format('drop trigger %I on %s', p_name, v_twin);
    -- The table each is on, the first word after ON, is left out.
    if pg_catalog.regexp_replace(v_want, ' ON \S+ ', ' ON - ') = pg_catalog.regexp_replace(v_have, ' ON \S+ ', ' ON - ') then
      return;
    end if;
  end if;
  perform public.zizo_put(p_table, true,
    pg_catalog.format('drop trigger if exists %I on %s; create trigger %I %s on %s %s;', p_name, p_table, p_name,
                      p_events, p_table, p_action)
    || case when p_always then pg_catalog.format(' alter table %s enable always trigger %I;', p_table, p_name)
            else '' end);
end
$$;

-- The policy "create policy p_name on p_table p_rule".
create or replace function public.zizo_put_policy(p_table regclass, p_name text, p_rule text) returns void
language plpgsql
set search_path to pg_catalog
as $$
declare
  v_twin regclass;
  v_same boolean;
begin
  if exists (select from pg_catalog.pg_policy p where p.polrelid = p_table and p.polname = p_name) then
    v_twin := public.zizo_put_twin(p_table);
    execute pg_catalog.format('create policy %I on %s %s', p_name, v_twin, p_rule);
    select (h.polcmd, h.polpermissive, h.polroles, pg_catalog.pg_get_expr(h.polqual, h.polrelid),
            pg_catalog.pg_get_expr(h.polwithcheck, h.polrelid))
           is not distinct from
           (w.polcmd, w.polpermissive, w.polroles, pg_catalog.pg_get_expr(w.polqual, w.polrelid),
            pg_catalog.pg_get_expr(w.polwithcheck, w.polrelid))
      into v_same
      from pg_catalog.pg_policy h, pg_catalog.pg_policy w
     where h.polrelid = p_table and h.polname = p_name and w.polrelid = v_twin and w.polname = p_name;
    execute pg_catalog.format('drop policy %I on %s', p_name, v_twin);
    if v_same then
      return;
    end if;
  end if;
  perform public.zizo_put(p_table, true,
    pg_catalog.format('drop policy if exists %I on %s; create policy %I on %s %s;', p_name, p_table, p_name, p_table,
                      p_rule));
end
$$;

-- The constraint "alter table p_table add constraint p_name p_rule"; one of
-- that name that differs is dropped and made again.
create or replace function public.zizo_put_constraint(p_table regclass, p_name text, p_rule text) returns void
language plpgsql
set search_path to pg_catalog
as $$
declare
  v_have text;
  v_twin regclass;
  v_want text;
begin
  select pg_catalog.pg_get_constraintdef(k.oid) into v_have
    from pg_catalog.pg_constraint k
   where k.conrelid = p_table and k.conname = p_name and k.convalidated;
  if v_have is not null then
    v_twin := public.zizo_put_twin(p_table);
    execute pg_catalog.format('alter table %s add constraint %I %s', v_twin, p_name, p_rule);
    select pg_catalog.pg_get_constraintdef(k.oid) into v_want
      from pg_catalog.pg_constraint k
     where k.conrelid = v_twin and k.conname = p_name;
    execute pg_catalog.format('alter table %s drop constraint %I', v_twin, p_name);
    if v_want = v_have then
      return;
    end if;
  end if;
  perform public.zizo_put(p_table, true,
    pg_catalog.format('alter table %s drop constraint if exists %I; alter table %s add constraint %I %s;', p_table,
                      p_name, p_table, p_name, p_rule));
end
$$;

create or replace function public.zizo_put_row_security(p_table regclass) returns void
language plpgsql
set search_path to pg_catalog
as $$
begin
  perform public.zizo_put(p_table,
    not (select c.relrowsecurity from pg_catalog.pg_class c where c.oid = p_table),
    pg_catalog.format('alter table %s enable row level security', p_table));
end
$$;

-- The index named `p_name` on `p_table`, made by `p_make` ("create [unique]
-- index if not exists p_name on ...") where no valid index of that name is
-- there. One that is there but invalid, what a build killed or failed
-- halfway leaves, is dropped first. Where the start makes the changes to
-- `p_table` apart, it builds the index with `p_make` made concurrent.
create or replace function public.zizo_put_index(p_table regclass, p_name text, p_make text) returns void
language plpgsql
set search_path to pg_catalog
as $$
declare
  v_valid boolean;
  v_index text;
  v_concurrently text := pg_catalog.regexp_replace(p_make, '^\s*create\s+(unique\s+)?index\s+',
                                                   'create \1index concurrently ', 'i');
begin
  if v_concurrently = p_make then
    raise exception 'zizo_put_index: not a create index statement: %', p_make;
  end if;
  select i.indisvalid into v_valid
    from pg_catalog.pg_index i join pg_catalog.pg_class c on c.oid = i.indexrelid
   where i.indrelid = p_table and c.relname = p_name;
  if v_valid then
    return;
  end if;
  select pg_catalog.format('%I.%I', n.nspname, p_name) into v_index
    from pg_catalog.pg_class c join pg_catalog.pg_namespace n on n.oid = c.relnamespace
   where c.oid = p_table;
  if public.zizo_put_later(p_table) then
    perform public.zizo_put_apart(pg_catalog.jsonb_build_object('change', v_concurrently, 'index', v_index));
    return;
  end if;
  if v_valid is not null then
    execute pg_catalog.format('drop index %s', v_index);
  end if;
  execute p_make;
end
$$;

-- The column `p_column` of `p_table`, made as "p_column p_type" where missing.
create or replace function public.zizo_put_column(p_table regclass, p_column text, p_type text) returns void
language plpgsql
set search_path to pg_catalog
as $$
begin
  perform public.zizo_put(p_table,
    not exists (select from pg_catalog.pg_attribute a
                 where a.attrelid = p_table and a.attname = p_column and a.attnum > 0 and not a.attisdropped),
    pg_catalog.format('alter table %s add column if not exists %I %s', p_table, p_column, p_type));
end
$$;

-- They run what they are given with the caller's rights; still, only a start
-- calls them.
revoke all on function public.zizo_put_later(regclass), public.zizo_put_apart(jsonb),
  public.zizo_put(regclass, boolean, text), public.zizo_put_after(text), public.zizo_put_twin(regclass),
  public.zizo_put_trigger(regclass, text, text, text, boolean), public.zizo_put_policy(regclass, text, text),
  public.zizo_put_constraint(regclass, text, text), public.zizo_put_row_security(regclass), public.zizo_put_index(regclass, text, text),
  public.zizo_put_column(regclass, text, text) from public;
