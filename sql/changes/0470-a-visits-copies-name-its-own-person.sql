-- A visit's copies of its person's uuid and MRN are what the desk's records
-- and wallet reads go by, while its debt counts to the person its
-- patient_profile_id names: copies a writer set by hand would list the visit
-- under one person and count its debt to another. So every write a request
-- makes to a visit copies them from its person, whatever it sent, and a visit
-- that is no one's copies no one. The database's owner (a start's scripts,
-- maintenance) is trusted with what it writes, as before: its copies are
-- filled where missing and when the visit moves. (The sync lands rows in
-- replica mode, where these triggers do not fire: its intake checks the
-- copies itself.)

-- OLD is null on an insert, so a new visit that names a person counts as
-- moved to them.
create or replace function public.patients_fk_uuid_fill() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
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
begin
  if public.runs_for_request() or new.mrn is null or new.patient_profile_id is distinct from old.patient_profile_id then
    new.mrn := (select pp.mrn from public.patient_profiles pp where pp.id = new.patient_profile_id);
  end if;
  return new;
end
$$;
