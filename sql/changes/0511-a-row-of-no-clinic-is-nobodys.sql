-- A row of no clinic is nobody's, in every reader past the row policies: a
-- test is its visit's only where it names the visit's clinic itself. The
-- readers of sql/changes/0491 took a test of no clinic as its visit's (rows
-- from before a test carried its clinic), and so a PC's own test that had
-- "left" its clinic for none, naming another clinic's visit, showed as that
-- clinic's. The column holds no null now (sql/changes/0510), and the readers
-- no longer need it to.

-- As in sql/changes/0491: the visit's clinic reports the visit, once the
-- last of its own tests is released. A test of another clinic or of none
-- neither reports it nor holds its report back.
create or replace function public.whatsapp_on_test_released() returns trigger
language plpgsql security definer
set search_path to 'public'
as $$
declare
  v_org uuid;
begin
  if new.status is distinct from 'completed'
     or (tg_op = 'UPDATE' and old.status is not distinct from 'completed') then
    return null;
  end if;
  select v.organization_id into v_org from public.patients v where v.id = new.patient_id;
  if not found or new.organization_id is distinct from v_org then
    return null;
  end if;
  if not public.whatsapp_enabled(v_org, 'reportReady') then
    return null;
  end if;
  perform 1 from public.patients v where v.id = new.patient_id for no key update;
  if not exists (select 1
                   from public.patient_tests t
                  where t.patient_id = new.patient_id
                    and t.id <> new.id
                    and t.organization_id = v_org
                    and t.status is distinct from 'completed') then
    perform public.whatsapp_queue_event(v_org, 'visit_completed', new.patient_id::text, 'visit:' || new.patient_id);
  end if;
  return null;
exception when others then
  raise warning '%: %', 'whatsapp_on_test_released', sqlerrm;
  return null;
end
$$;

-- As in sql/changes/0491, of the tests of the visits' own clinic alone.
create or replace function public.whatsapp_recalls_due(p_org uuid, p_rules jsonb, p_window_days integer,
                                                       p_now timestamptz default now())
returns table (phone text, first_name text, profile_key text, rule_key text, last_done timestamptz)
language sql stable
set search_path to 'public'
as $$
  with rule as (
    select r ->> 'key' as key, r ->> 'pattern' as pattern, (r ->> 'days')::integer as days
      from pg_catalog.jsonb_array_elements(p_rules) r
  ), latest as (
    select distinct on (coalesce(v.patient_profile_id::text, 'v' || v.id), rule.key)
           v.phone as v_phone, v.first_name as v_first_name,
           coalesce(v.patient_profile_id::text, 'v' || v.id) as v_profile_key,
           rule.key as v_rule_key, rule.days as v_days, t.completed_at as v_last_done
      from public.patient_tests t
      join public.patients v on v.id = t.patient_id
      join rule on t.test_name ~* rule.pattern
     where v.organization_id = p_org
       and t.organization_id = v.organization_id
       and t.status = 'completed'
       and t.completed_at > p_now - pg_catalog.make_interval(
             days => (select max(days) from rule) + p_window_days + 1)
     order by coalesce(v.patient_profile_id::text, 'v' || v.id), rule.key, t.completed_at desc
  )
  select l.v_phone, l.v_first_name, l.v_profile_key, l.v_rule_key, l.v_last_done
    from latest l
   where l.v_last_done <= p_now - pg_catalog.make_interval(days => l.v_days)
     and l.v_last_done > p_now - pg_catalog.make_interval(days => l.v_days + p_window_days)
$$;
