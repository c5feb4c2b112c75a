-- sql/changes/0480 kept every visit and person id below the shared counter
-- at its upgrade as handed to every clinic, since which clinic held one of
-- them unused was not known. But the rows standing among them tell it: the
-- cloud handed its blocks a clinic at a time, so the ids from one row of a
-- clinic to its next, with no other clinic's row between them, are that
-- clinic's; a PC's word alone would prove nothing (a hostile PC could claim
-- another's block). What lies between two clinics' rows, before the first
-- row and after the last stays every clinic's, as no row tells whose it is.
-- There the first row to land holds the id; a visit another clinic made
-- under it offline is given a new id by its PC and told
-- (api::sync::kNumberTaken, zizo_numbers_taken below), never refused for good.

do $$
declare
  v_owned bigint;
begin
  create temporary table zizo_handed_to_all on commit drop as
    select h.entity, h.first_id, h.last_id
      from public.zizo_numbers_handed h
     where h.organization_id is null;
  if not exists (select from pg_temp.zizo_handed_to_all) then
    return;
  end if;

  -- Each clinic's runs: its rows in a range, cut wherever another clinic's
  -- row lies between two of them.
  create temporary table zizo_runs on commit drop as
    with standing as (
      select 'patients' as entity, p.id, p.organization_id from public.patients p
      union all
      select 'patient_profiles', p.id, p.organization_id from public.patient_profiles p
    ), within as (
      select s.entity, a.first_id, s.id, s.organization_id,
             s.organization_id is distinct from
               pg_catalog.lag(s.organization_id) over (partition by s.entity, a.first_id order by s.id) as starts
        from standing s
        join pg_temp.zizo_handed_to_all a on a.entity = s.entity and s.id between a.first_id and a.last_id
    ), numbered as (
      select w.*, pg_catalog.count(*) filter (where w.starts)
                    over (partition by w.entity, w.first_id order by w.id) as run
        from within w
    )
    select n.entity, n.first_id, n.organization_id, pg_catalog.min(n.id) as low, pg_catalog.max(n.id) as high
      from numbered n
     group by n.entity, n.first_id, n.organization_id, n.run;

  delete from public.zizo_numbers_handed h where h.organization_id is null;

  insert into public.zizo_numbers_handed (organization_id, entity, first_id, last_id)
  select r.organization_id, r.entity, r.low, r.high from pg_temp.zizo_runs r;
  get diagnostics v_owned = row_count;

  -- The rest of each range, between the runs, stays every clinic's.
  insert into public.zizo_numbers_handed (organization_id, entity, first_id, last_id)
  select null, g.entity, g.low, g.high
    from (select a.entity,
                 coalesce(pg_catalog.lag(r.high) over w + 1, a.first_id) as low,
                 coalesce(r.low, a.last_id + 1) - 1 as high
            from pg_temp.zizo_handed_to_all a
            left join pg_temp.zizo_runs r on r.entity = a.entity and r.first_id = a.first_id
          window w as (partition by a.entity, a.first_id order by r.low)
          union all
          select a.entity, coalesce(pg_catalog.max(r.high) + 1, a.first_id), a.last_id
            from pg_temp.zizo_handed_to_all a
            join pg_temp.zizo_runs r on r.entity = a.entity and r.first_id = a.first_id
           group by a.entity, a.first_id, a.last_id) g
   where g.low <= g.high;

  raise notice 'the ids handed before blocks were kept: % runs are the clinic''s whose rows stand in them', v_owned;
end
$$;

-- As in sql/changes/0480, where the ranges of every clinic are now many:
-- each found as a clinic's are, by the nearest below the id, as no two of
-- one entity overlap.
create or replace function public.zizo_number_handed(p_org uuid, p_entity text, p_id bigint) returns boolean
language sql stable
set search_path to 'public'
as $$
  select exists (select from (select h.last_id
                                from public.zizo_numbers_handed h
                               where h.organization_id is null and h.entity = p_entity and h.first_id <= p_id
                               order by h.first_id desc
                               limit 1) h
                  where h.last_id >= p_id)
      or exists (select from (select h.last_id
                                from public.zizo_numbers_handed h
                               where h.organization_id = p_org and h.entity = p_entity and h.first_id <= p_id
                               order by h.first_id desc
                               limit 1) h
                  where h.last_id >= p_id)
$$;

-- As in sql/changes/0481; a visit's or person's id that no row holds here
-- and that was never handed to the clinic is taken too: the PC gives its row
-- a new id of its own blocks, as it does one another row holds.
create or replace function public.zizo_numbers_taken(p_clinic uuid, p_rows jsonb)
returns table (table_name text, key jsonb, column_name text)
language sql stable
set search_path to 'public'
as $$
  with sent as (
    select e ->> 'table' as t, e -> 'row' as r from pg_catalog.jsonb_array_elements(p_rows) e
  ), visits as (
    select public.bigint_or_null(s.r ->> 'id') as id, public.uuid_or_null(s.r ->> 'uuid') as uuid,
           s.r ->> 'slip_number' as slip
      from sent s where s.t = 'public.patients'
  ), persons as (
    select public.bigint_or_null(s.r ->> 'id') as id, public.uuid_or_null(s.r ->> 'uuid') as uuid, s.r ->> 'mrn' as mrn
      from sent s where s.t = 'public.patient_profiles'
  ), payments as (
    select public.uuid_or_null(s.r ->> 'id') as id, s.r ->> 'receipt_series' as series,
           public.bigint_or_null(s.r ->> 'receipt_serial') as serial
      from sent s where s.t = 'public.visit_payments'
  ), payouts as (
    select public.uuid_or_null(s.r ->> 'id') as id, s.r ->> 'voucher_number' as voucher
      from sent s where s.t = 'public.commission_payouts'
  )
  select 'public.patients', pg_catalog.jsonb_build_object('id', v.id), 'id'
    from visits v
   where exists (select from public.patients x
                  where x.id = v.id and (x.organization_id <> p_clinic or x.uuid is distinct from v.uuid))
      or (v.id is not null and not exists (select from public.patients x where x.id = v.id)
          and not public.zizo_number_handed(p_clinic, 'patients', v.id))
  union all
  select 'public.patients', pg_catalog.jsonb_build_object('id', v.id), 'slip_number'
    from visits v
   where exists (select from public.patients x
                  where x.organization_id = p_clinic and x.slip_number = v.slip and x.uuid is distinct from v.uuid)
  union all
  select 'public.patient_profiles', pg_catalog.jsonb_build_object('id', p.id), 'id'
    from persons p
   where exists (select from public.patient_profiles x
                  where x.id = p.id and (x.organization_id <> p_clinic or x.uuid is distinct from p.uuid))
      or (p.id is not null and not exists (select from public.patient_profiles x where x.id = p.id)
          and not public.zizo_number_handed(p_clinic, 'patient_profiles', p.id))
  union all
  select 'public.patient_profiles', pg_catalog.jsonb_build_object('id', p.id), 'mrn'
    from persons p
   where exists (select from public.patient_profiles x
                  where x.organization_id = p_clinic and x.mrn = p.mrn and x.uuid is distinct from p.uuid)
  union all
  select 'public.visit_payments', pg_catalog.jsonb_build_object('id', p.id), 'receipt_serial'
    from payments p
   where exists (select from public.visit_payments x
                  where x.organization_id = p_clinic and x.receipt_series is not distinct from p.series
                    and x.receipt_serial = p.serial and x.id <> p.id)
  union all
  select 'public.commission_payouts', pg_catalog.jsonb_build_object('id', o.id), 'voucher_number'
    from payouts o
   where exists (select from public.commission_payouts x
                  where x.organization_id = p_clinic and x.voucher_number = o.voucher and x.id <> o.id)
$$;
