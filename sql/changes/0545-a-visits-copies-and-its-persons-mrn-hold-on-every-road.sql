-- A visit's copies of its person's uuid and MRN are its own person's on every
-- road, a PC's push included, and a person's MRN, once set, stays: the visits
-- that copied it, the searches by MRN and the slips printed with it all go by
-- the value they copied, read without a lock on the person.
--
-- At the cloud a push is written in replica mode, where the copies' fill
-- triggers (sql/changes/0470) did not fire: a PC could land a visit whose
-- copies name another person of the clinic. They now fire there too and set
-- the copies from the visit's person, as they do for every request whatever
-- it sent: the copies are derived, never the writer's to choose, so setting
-- them loses nothing a PC meant. A refusal would instead set aside for good
-- every later edit of a visit an older PC stored with stale copies (its
-- person's MRN changed before this version), and with it the visit's figures
-- at the cloud. A visit whose person is not at the cloud yet keeps what it
-- was sent: the reference check (libs/zizo-server/src/sync/references.cpp)
-- holds it to the clinic's own persons, and its person comes first in a push
-- (api::sync::TABLES). A PC takes the cloud's rows as the cloud holds them.
--
-- A set MRN is refused a change on every road. Two writers change one on
-- purpose and keep the visits with it: a PC taking the cloud's rows, and a PC
-- giving its own rows new numbers because the cloud holds theirs
-- (zizo_take_new_numbers, sql/changes/0481), which runs in its sync's
-- transaction, replica mode with no origin, and moves the visits' MRN in the
-- same transaction.

create or replace function public.renumbers_its_own_rows() returns boolean
language sql stable
as $$
  select pg_catalog.current_setting('session_replication_role') = 'replica'
         and coalesce(pg_catalog.current_setting('zizo.origin', true), '') = ''
$$;

-- Whether a copy names a person of another clinic: such a copy is left as
-- sent, for the reference check to refuse in the words it refuses every
-- reference to another clinic's row with.
create or replace function public.names_another_clinics_person(p_uuid uuid, p_clinic uuid) returns boolean
language sql stable
set search_path to 'public'
as $$
  select exists (select from public.patient_profiles x where x.uuid = p_uuid and x.organization_id <> p_clinic)
$$;

create or replace function public.names_another_clinics_visit(p_uuid uuid, p_clinic uuid) returns boolean
language sql stable
set search_path to 'public'
as $$
  select exists (select from public.patients x where x.uuid = p_uuid and x.organization_id <> p_clinic)
$$;

-- As in sql/changes/0470; in replica mode (a push at the cloud, a PC's own
-- renumbering) from the person when the person is there.
create or replace function public.patients_fk_uuid_fill() returns trigger
language plpgsql
set search_path to 'public'
as $$
declare
  v_person uuid;
begin
  if public.takes_the_clouds_rows() then
    return new;
  end if;
  if pg_catalog.current_setting('session_replication_role') = 'replica' then
    select pp.uuid into v_person from public.patient_profiles pp
     where pp.id = new.patient_profile_id and pp.organization_id = new.organization_id;
    if found and not public.names_another_clinics_person(new.patient_profile_uuid, new.organization_id) then
      new.patient_profile_uuid := v_person;
    end if;
    return new;
  end if;
  if public.runs_for_request() or new.patient_profile_uuid is null
     or new.patient_profile_id is distinct from old.patient_profile_id then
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
  v_mrn text;
begin
  if public.takes_the_clouds_rows() then
    return new;
  end if;
  if pg_catalog.current_setting('session_replication_role') = 'replica' then
    select pp.mrn into v_mrn from public.patient_profiles pp
     where pp.id = new.patient_profile_id and pp.organization_id = new.organization_id;
    if found then
      new.mrn := v_mrn;
    end if;
    return new;
  end if;
  if public.runs_for_request() or new.mrn is null or new.patient_profile_id is distinct from old.patient_profile_id then
    new.mrn := (select pp.mrn from public.patient_profiles pp where pp.id = new.patient_profile_id);
  end if;
  return new;
end
$$;

alter table public.patients enable always trigger zz_patients_fk_uuid_fill;
alter table public.patients enable always trigger zz_patients_mrn_fill;

create or replace function public.person_mrn_fixed() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if public.takes_the_clouds_rows() or public.renumbers_its_own_rows() then
    return new;
  end if;
  raise exception using errcode = 'check_violation',
    message = pg_catalog.format('MRN_FIXED: patient_profiles.mrn of person %s is %s and never changes once set',
                                old.id, old.mrn);
end
$$;

create or replace trigger person_mrn_fixed before update of mrn on public.patient_profiles
  for each row when (old.mrn is not null and new.mrn is distinct from old.mrn)
  execute function public.person_mrn_fixed();
alter table public.patient_profiles enable always trigger person_mrn_fixed;

grant execute on function public.renumbers_its_own_rows(), public.person_mrn_fixed(),
  public.names_another_clinics_person(uuid, uuid), public.names_another_clinics_visit(uuid, uuid)
  to anon, authenticated, service_role;

-- Visits stored with copies that are not their person's (a push before this
-- change, a person's MRN changed under them) take their person's, as the
-- cloud's own change that every PC works out the same from its own rows (as
-- in sql/changes/0492): apart from the change, once the triggers above hold
-- for every write, so that the visits' writes do not wait for it.
select public.zizo_put_after($apart$
do $$
declare
  v_count bigint;
begin
  perform pg_catalog.set_config('zizo.origin', 'cloud', true);
  update public.patients v
     set patient_profile_uuid = pp.uuid, mrn = pp.mrn
    from public.patient_profiles pp
   where pp.id = v.patient_profile_id and pp.organization_id = v.organization_id
     and (v.patient_profile_uuid, v.mrn) is distinct from (pp.uuid, pp.mrn);
  get diagnostics v_count = row_count;
  if v_count > 0 then
    raise warning '% stored visits carried another uuid or MRN than their person''s: they now carry their person''s',
      v_count;
  end if;
end
$$;
$apart$);
