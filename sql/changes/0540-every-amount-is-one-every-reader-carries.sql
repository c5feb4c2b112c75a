-- Every number a clinic table keeps is an amount the readers turn into a
-- signed 64-bit count of hundredths: naira into kobo, a percentage into
-- hundredths of a percent. One that is not a finite number, or whose
-- hundredths leave that count, stops every page that meets it; one with a
-- fraction of a hundredth becomes money nobody can take or pay. 0130, 0461
-- and 0472 held this for the columns known then. Here it holds for every
-- numeric column of a table in schema public, read from the catalogue, so a
-- column a later change adds is held as these are (sql/amounts.sql puts the
-- rules on it at the next start). A number that is no such amount is kept in
-- another type (integer, double precision), never in numeric.
--
-- Carried at all (public.is_money: finite, its hundredths within the 64-bit
-- count) is a check constraint, which no writer passes by, a PC's push in
-- replica mode included. It is put on not valid and then validated: an
-- amount stored before that breaks it is set aside with its row's key in
-- zizo_amounts_set_aside and the row shows nothing in its place (0 where the
-- column takes no null), said in the start's log, so that no write of the
-- row, no money function adding it up and no later start's work on it stops
-- at it. The readers still read every amount through public.kobo_of, which
-- shows such an amount as nothing rather than fail, should one be stored by
-- hand past the check.
--
-- Whole hundredths is a trigger enabled always, as for the columns before:
-- it refuses what a request writes, a push included, but a row stored before
-- with a fraction may still be written again with that amount unchanged (a
-- legacy visit is paid, its figures worked out again); the database's owner
-- and a PC taking the cloud's rows write rows as they come.

-- The columns of schema public that keep such amounts: every column of a
-- table whose type is numeric or a domain over it.
create or replace function public.amount_columns()
returns table (table_name regclass, column_name name)
language sql stable
set search_path to pg_catalog
as $$
  select c.oid::regclass, a.attname
    from pg_catalog.pg_attribute a
    join pg_catalog.pg_class c on c.oid = a.attrelid
    join pg_catalog.pg_type t on t.oid = a.atttypid
   where c.relnamespace = 'public'::regnamespace and c.relkind in ('r', 'p')
     and a.attnum > 0 and not a.attisdropped
     and 'numeric'::regtype in (a.atttypid, t.typbasetype)
   order by c.relname, a.attname
$$;

-- An amount as the readers carry it: its hundredths (kobo of naira), or null
-- for none and for a stored amount no reader can carry (NaN, an infinity,
-- one past the 64-bit count), which a page then shows as nothing.
create or replace function public.kobo_of(p_amount numeric) returns bigint
language sql immutable parallel safe
as $$
  select case when public.is_money(p_amount) then pg_catalog.round(p_amount * 100)::bigint end
$$;

-- The name of the check that `p_column` of `p_table` is carried.
create or replace function public.amount_rule_name(p_table regclass, p_column name) returns name
language sql stable
set search_path to pg_catalog
as $$
  select pg_catalog.left((select c.relname from pg_catalog.pg_class c where c.oid = p_table) || '_' || p_column
                         || '_is_money', 63)::name
$$;

-- Before each row a request writes to a table with amounts, when one of them
-- (the trigger's arguments) has a fraction of a hundredth. An insert that
-- meets a stored row of its key (a PC's push of a row again) is left to the
-- update it turns into, judged against that row, after the table's own
-- rules (sql/changes/0461, 0472), whose refusals name their money.
create or replace function public.refuse_a_fraction_of_a_kobo() returns trigger
language plpgsql
set search_path to 'public'
as $$
declare
  v_new jsonb := pg_catalog.to_jsonb(new);
  v_old jsonb;
  v_key text;
  v_stored boolean;
  v_column text;
  v_amount numeric;
begin
  if not public.runs_for_request() or public.takes_the_clouds_rows() then
    return new;
  end if;
  if tg_op = 'UPDATE' then
    v_old := pg_catalog.to_jsonb(old);
  else
    select pg_catalog.string_agg(pg_catalog.format('t.%I = ($1).%I', a.attname, a.attname), ' and ')
      into v_key
      from pg_catalog.pg_index i
      join pg_catalog.pg_attribute a on a.attrelid = i.indrelid and a.attnum = any (i.indkey)
     where i.indrelid = tg_relid and i.indisprimary;
    if v_key is not null then
      execute pg_catalog.format('select exists (select from %s t where %s)', tg_relid::regclass, v_key)
         into v_stored using new;
      if v_stored then
        return new;
      end if;
    end if;
  end if;
  foreach v_column in array tg_argv loop
    v_amount := (v_new ->> v_column)::numeric;
    if v_amount is distinct from pg_catalog.round(v_amount, 2)
       and (v_old is null or v_amount is distinct from (v_old ->> v_column)::numeric) then
      raise exception using message = pg_catalog.format('INVALID_AMOUNT: %s.%s: money is whole kobo',
                                                         tg_table_name, v_column);
    end if;
  end loop;
  return new;
end
$$;

-- Puts both rules on every column public.amount_columns lists: the check,
-- not valid, where the column has none yet, and the trigger of each table,
-- whose condition names every amount of it, so that a row of whole amounts
-- calls no function. Changes nothing that is in place (sql/put.sql).
create or replace function public.put_amount_rules() returns void
language plpgsql
set search_path to pg_catalog
as $$
declare
  v_table regclass;
  v_columns name[];
  v_name name;
  v_column name;
begin
  for v_table, v_columns in
    select m.table_name, pg_catalog.array_agg(m.column_name order by m.column_name)
      from public.amount_columns() m group by m.table_name order by m.table_name::text
  loop
    foreach v_column in array v_columns loop
      v_name := public.amount_rule_name(v_table, v_column);
      perform public.zizo_put(v_table,
        not exists (select from pg_catalog.pg_constraint k where k.conrelid = v_table and k.conname = v_name),
        pg_catalog.format('alter table %s add constraint %I check (%I is null or public.is_money(%I)) not valid;',
                          v_table, v_name, v_column, v_column));
    end loop;
    perform public.zizo_put_trigger(v_table, 'money_in_whole_kobo_every_column', 'before insert or update',
      pg_catalog.format('for each row when (%s) execute function public.refuse_a_fraction_of_a_kobo(%s)',
        (select pg_catalog.string_agg(pg_catalog.format('new.%I is distinct from pg_catalog.round(new.%I, 2)', c, c),
                                      ' or ')
           from pg_catalog.unnest(v_columns) c),
        (select pg_catalog.string_agg(pg_catalog.quote_literal(c), ', ') from pg_catalog.unnest(v_columns) c)),
      true);
  end loop;
end
$$;

-- Where amounts no reader can carry are set aside, each with its row's key:
-- for whoever looks after the database, as public.zizo_rows_of_no_clinic
-- keeps rows. No clinic and no reader sees it.
create table if not exists public.zizo_amounts_set_aside (
  id bigserial primary key,
  table_name text not null,
  row_key jsonb not null,
  column_name text not null,
  amount text,
  set_aside_at timestamptz not null default pg_catalog.now()
);
alter table public.zizo_amounts_set_aside enable row level security;
revoke all on public.zizo_amounts_set_aside from public, anon, authenticated;
grant select on public.zizo_amounts_set_aside to service_role;

-- Sets aside every amount of `p_table` that no reader can carry and puts in
-- its place what a reader shows for it: nothing where the column may hold
-- nothing, else 0. A row with such an amount would otherwise stop every
-- write of it (the check holds for a row written again, stored before or
-- not), the money functions that add it up and the start's own work on it.
-- Every such amount of a row is mended in one write, the row's other checks
-- meeting only amounts they take. What it writes carries the origin "cloud",
-- as sql/changes/0510's does: the cloud and every PC mend the same rows alike.
create or replace function public.set_aside_odd_amounts(p_table regclass) returns bigint
language plpgsql
set search_path to pg_catalog
as $$
declare
  v_odd text;
  v_values text;
  v_mended text;
  v_key text;
  v_rows bigint;
begin
  select pg_catalog.string_agg(pg_catalog.format('not (t.%1$I is null or public.is_money(t.%1$I))', m.column_name),
                               ' or '),
         pg_catalog.string_agg(pg_catalog.format('(%L, t.%I::numeric)', m.column_name, m.column_name), ', '),
         pg_catalog.string_agg(pg_catalog.format('%1$I = case when t.%1$I is null or public.is_money(t.%1$I)'
                                                 ' then t.%1$I else %2$s end',
                                                 m.column_name, case when a.attnotnull then '0' else 'null' end),
                               ', ')
    into v_odd, v_values, v_mended
    from public.amount_columns() m
    join pg_catalog.pg_attribute a on a.attrelid = m.table_name and a.attname = m.column_name
   where m.table_name = p_table;
  if v_odd is null then
    return 0;
  end if;
  select 'jsonb_build_object(' || pg_catalog.string_agg(pg_catalog.format('%L, t.%I', a.attname, a.attname), ', ')
         || ')'
    into v_key
    from pg_catalog.pg_index i
    join pg_catalog.pg_attribute a on a.attrelid = i.indrelid and a.attnum = any (i.indkey)
   where i.indrelid = p_table and i.indisprimary;
  perform pg_catalog.set_config('zizo.origin', 'cloud', true);
  execute pg_catalog.format(
    'insert into public.zizo_amounts_set_aside (table_name, row_key, column_name, amount)'
    ' select %L, %s, m.column_name, m.amount::text from %s t cross join lateral (values %s) m (column_name, amount)'
    ' where not (m.amount is null or public.is_money(m.amount))',
    p_table::text, coalesce(v_key, 'pg_catalog.to_jsonb(t)'), p_table, v_values);
  execute pg_catalog.format('update %s t set %s where %s', p_table, v_mended, v_odd);
  get diagnostics v_rows = row_count;
  return v_rows;
end
$$;

-- Validates the checks put above that rows stored before may break, each
-- apart from the script that asks for it where the start makes changes apart
-- (a scan that holds no lock a write waits on). Where stored rows break it,
-- their amounts are set aside first and the log says how many rows were
-- mended; a table whose rows cannot be mended (another of its rules refuses
-- what is put in place) keeps its check not valid, and the log says so.
create or replace function public.validate_amount_rule(p_table regclass, p_column name) returns void
language plpgsql
set search_path to pg_catalog
as $$
declare
  v_validate text := pg_catalog.format('alter table %s validate constraint %I', p_table,
                                       public.amount_rule_name(p_table, p_column));
  v_mended bigint;
  v_odd bigint;
begin
  execute v_validate;
exception when check_violation then
  begin
    v_mended := public.set_aside_odd_amounts(p_table);
    execute v_validate;
    raise warning 'zizo schema: % had % rows holding an amount no reader can carry: set aside in zizo_amounts_set_aside, shown as nothing',
      p_table, v_mended;
  exception when others then
    execute pg_catalog.format('select count(*) from %s where not (%I is null or public.is_money(%I))',
                              p_table, p_column, p_column) into v_odd;
    raise warning 'zizo schema: % holds % rows whose % no reader can carry, not set aside (%): shown as nothing, such a row is written again only with it mended',
      p_table, v_odd, p_column, sqlerrm;
  end;
end
$$;

create or replace function public.validate_amount_rules() returns void
language plpgsql
set search_path to pg_catalog
as $$
declare
  v_table regclass;
  v_column name;
begin
  for v_table, v_column in
    select m.table_name, m.column_name from public.amount_columns() m
     where exists (select from pg_catalog.pg_constraint k
                    where k.conrelid = m.table_name and not k.convalidated
                      and k.conname = public.amount_rule_name(m.table_name, m.column_name))
  loop
    perform public.zizo_put(v_table, true,
      pg_catalog.format('select public.validate_amount_rule(%L::regclass, %L);', v_table, v_column));
  end loop;
end
$$;

select public.put_amount_rules();
-- Before the changes after this one work figures out from these rows: apart
-- from the change, once the checks put on above hold, in a transaction that
-- holds no table's writes.
select public.zizo_put_after('select public.validate_amount_rules()');

revoke execute on function public.amount_columns(), public.amount_rule_name(regclass, name),
  public.put_amount_rules(), public.set_aside_odd_amounts(regclass), public.validate_amount_rule(regclass, name),
  public.validate_amount_rules()
  from public;
grant execute on function public.kobo_of(numeric), public.refuse_a_fraction_of_a_kobo()
  to anon, authenticated, service_role;
