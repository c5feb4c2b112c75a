-- sql/changes/0512 gave a clinic the ids from one of its rows to its next
-- where no other clinic's row lay between, taking the cloud to have handed
-- its blocks a clinic at a time. But a block another clinic's PC holds
-- unused leaves no row there: A's rows at 10000001 and 10000300 around B's
-- block made B's ids A's, and B's visits under them were refused for good.
-- A row proves only its own id. So of the ids handed before blocks were kept
-- (0512's, told by the moment its change was recorded), a clinic keeps the
-- runs of ids its rows hold one after another; every other id of those
-- ranges, a gap between two rows of one clinic among them, is every
-- clinic's again: there the first row to land holds it, and a clinic that
-- made a row under it too gives its row a new id (0512).

do $$
declare
  v_at timestamptz := (select c.applied_at from public.zizo_schema_changes c
                        where c.name = '0512-ids-handed-before-blocks-were-kept-are-their-clinics.sql');
  v_owned bigint;
begin
  create temporary table zizo_handed_before on commit drop as
    select h.id, h.entity, h.first_id, h.last_id
      from public.zizo_numbers_handed h
     where h.organization_id is null or h.handed_at = v_at;
  if not exists (select from pg_temp.zizo_handed_before) then
    return;
  end if;

  -- The ranges as 0480 kept them: 0512's pieces joined again.
  create temporary table zizo_ranges_before on commit drop as
    with marked as (
      select b.entity, b.first_id, b.last_id,
             coalesce(b.first_id > pg_catalog.max(b.last_id) over w + 1, true) as starts
        from pg_temp.zizo_handed_before b
      window w as (partition by b.entity order by b.first_id rows between unbounded preceding and 1 preceding)
    ), numbered as (
      select m.*, pg_catalog.count(*) filter (where m.starts) over (partition by m.entity order by m.first_id) as range
        from marked m
    )
    select n.entity, pg_catalog.min(n.first_id) as first_id, pg_catalog.max(n.last_id) as last_id
      from numbered n
     group by n.entity, n.range;

  -- Each clinic's runs: ids its rows hold one after another.
  create temporary table zizo_runs_held on commit drop as
    with standing as (
      select 'patients' as entity, p.id, p.organization_id from public.patients p
      union all
      select 'patient_profiles', p.id, p.organization_id from public.patient_profiles p
    ), within as (
      select s.entity, s.id, s.organization_id,
             s.id - pg_catalog.row_number() over (partition by s.entity, a.first_id, s.organization_id order by s.id)
               as run
        from standing s
        join pg_temp.zizo_ranges_before a on a.entity = s.entity and s.id between a.first_id and a.last_id
    )
    select w.entity, w.organization_id, pg_catalog.min(w.id) as low, pg_catalog.max(w.id) as high
      from within w
     group by w.entity, w.organization_id, w.run;

  delete from public.zizo_numbers_handed h where h.id in (select b.id from pg_temp.zizo_handed_before b);

  insert into public.zizo_numbers_handed (organization_id, entity, first_id, last_id)
  select r.organization_id, r.entity, r.low, r.high from pg_temp.zizo_runs_held r;
  get diagnostics v_owned = row_count;

  -- The rest of each range stays every clinic's.
  insert into public.zizo_numbers_handed (organization_id, entity, first_id, last_id)
  select null, g.entity, g.low, g.high
    from (select a.entity,
                 coalesce(pg_catalog.lag(r.high) over w + 1, a.first_id) as low,
                 coalesce(r.low, a.last_id + 1) - 1 as high
            from pg_temp.zizo_ranges_before a
            left join pg_temp.zizo_runs_held r on r.entity = a.entity and r.low between a.first_id and a.last_id
          window w as (partition by a.entity, a.first_id order by r.low)
          union all
          select a.entity, coalesce(pg_catalog.max(r.high) + 1, a.first_id), a.last_id
            from pg_temp.zizo_ranges_before a
            join pg_temp.zizo_runs_held r on r.entity = a.entity and r.low between a.first_id and a.last_id
           group by a.entity, a.first_id, a.last_id) g
   where g.low <= g.high;

  raise notice 'the ids handed before blocks were kept: % runs are the clinic''s whose rows hold them', v_owned;
end
$$;

-- Whether the id is in a block handed to the clinic itself, not in one
-- handed to every clinic. A row may name a visit or person that does not
-- exist yet only by such an id: one of every clinic's may later hold
-- another clinic's row. Its names carry their schema and it sets no path of
-- its own, so that a statement calling it for each row takes it in.
create or replace function public.zizo_number_handed_to(p_org uuid, p_entity text, p_id bigint) returns boolean
language sql stable
as $$
  select exists (select from (select h.last_id
                                from public.zizo_numbers_handed h
                               where h.organization_id = p_org and h.entity = p_entity and h.first_id <= p_id
                               order by h.first_id desc
                               limit 1) h
                  where h.last_id >= p_id)
$$;

revoke all on function public.zizo_number_handed_to(uuid, text, bigint) from public, anon, authenticated;
grant execute on function public.zizo_number_handed_to(uuid, text, bigint) to service_role;
