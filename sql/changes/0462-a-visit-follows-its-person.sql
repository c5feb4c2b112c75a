-- A visit written for a person adds to what that person owes at once, as a
-- visit moved to them or from them does (sql/changes/0400): reception reads
-- the stored figure. And a visit moved to another person carries that
-- person's uuid and MRN, which the desk's records and wallet reads go by;
-- the copies change only when the visit's person does, and name no one once
-- the visit is no one's.

-- After the visits of one statement, each person they name owes what their
-- visits add up to; persons in id order, as the other debt triggers take them.
create function public.person_debt_follows_new_visits() returns trigger
language plpgsql
set search_path to 'public'
as $$
declare
  v_person bigint;
begin
  if not public.runs_for_request() then
    return null;
  end if;
  for v_person in
    select distinct a.patient_profile_id from added a where a.patient_profile_id is not null order by 1
  loop
    perform public.refresh_profile_outstanding(v_person);
  end loop;
  return null;
end
$$;

create or replace function public.patients_fk_uuid_fill() returns trigger
language plpgsql
set search_path to 'public'
as $$
declare
  v_moved boolean := false;
begin
  if tg_op = 'UPDATE' then
    v_moved := new.patient_profile_id is distinct from old.patient_profile_id;
  end if;
  if v_moved or (new.patient_profile_uuid is null and new.patient_profile_id is not null) then
    new.patient_profile_uuid := (select pp.uuid from public.patient_profiles pp where pp.id = new.patient_profile_id);
  end if;
  return new;
end
$$;

create or replace function public.patients_mrn_fill() returns trigger
language plpgsql
set search_path to 'public'
as $$
declare
  v_moved boolean := false;
begin
  if tg_op = 'UPDATE' then
    v_moved := new.patient_profile_id is distinct from old.patient_profile_id;
  end if;
  if v_moved or (new.mrn is null and new.patient_profile_id is not null) then
    new.mrn := (select pp.mrn from public.patient_profiles pp where pp.id = new.patient_profile_id);
  end if;
  return new;
end
$$;

create trigger patients_debt_follows_insert after insert on public.patients
  referencing new table as added
  for each statement execute function public.person_debt_follows_new_visits();

grant execute on function public.person_debt_follows_new_visits() to anon, authenticated, service_role;
