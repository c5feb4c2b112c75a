-- A consent's subject is a patient, a referrer or a staff member, and its id
-- alone does not say which row: a visit and a person are numbered alike, a
-- doctor and a facility both by uuids. Registration names the visit, the
-- front desk's record of a consent whichever of the clinic's visit or person
-- holds the id, a visit first. A renumbering that followed both kinds moved
-- a consent onto another person. So each consent now says which kind of row
-- it names, filled where it is written (and where a PC's row is applied
-- without it, if it can be told then), and the references read it. The
-- stored consents are filled, and the kind's check validated, apart from the
-- change, once the trigger that fills new ones holds: neither holds the
-- table's writes meanwhile.

alter table public.messaging_consents add column if not exists subject_kind text;
alter table public.messaging_consents drop constraint if exists messaging_consents_subject_kind_check;
alter table public.messaging_consents add constraint messaging_consents_subject_kind_check check (
  subject_kind is null
  or (subject_type, subject_kind) in (('patient', 'visit'), ('patient', 'person'), ('referrer', 'doctor'),
                                      ('referrer', 'facility'), ('staff', 'staff'))) not valid;

-- The kind of row `p_id` names for a consent of `p_type` of the clinic: the
-- clinic's own row, a visit before a person as the desks look them up; null
-- when the clinic holds no such row.
create or replace function public.zizo_consent_subject_kind(p_org uuid, p_type text, p_id text) returns text
language sql stable security definer
set search_path to 'public'
as $$
  select case p_type
    when 'staff' then 'staff'
    when 'patient' then
      case when exists (select from public.patients v
                         where v.id = public.bigint_or_null(p_id) and v.organization_id = p_org) then 'visit'
           when exists (select from public.patient_profiles p
                         where p.id = public.bigint_or_null(p_id) and p.organization_id = p_org) then 'person' end
    when 'referrer' then
      case when exists (select from public.referring_doctors d
                         where d.id = public.uuid_or_null(p_id) and d.organization_id = p_org) then 'doctor'
           when exists (select from public.referring_facilities f
                         where f.id = public.uuid_or_null(p_id) and f.organization_id = p_org) then 'facility' end
  end
$$;
revoke all on function public.zizo_consent_subject_kind(uuid, text, text) from public, anon, authenticated;

-- As its owner: the kind is read past the policies, for whoever writes.
create or replace function public.messaging_consents_subject_kind() returns trigger
language plpgsql security definer
set search_path to 'public'
as $$
begin
  if new.subject_kind is null and new.subject_id is not null then
    new.subject_kind := public.zizo_consent_subject_kind(new.organization_id, new.subject_type, new.subject_id);
  end if;
  return new;
end
$$;
revoke all on function public.messaging_consents_subject_kind() from public, anon, authenticated;

-- Named to fire before messaging_consents_subject_same_clinic, which reads
-- the kind. Always: a PC's row applied by the sync is filled as well.
drop trigger if exists messaging_consents_subject_kind on public.messaging_consents;
create trigger messaging_consents_subject_kind
  before insert or update of subject_type, subject_id, subject_kind, organization_id on public.messaging_consents
  for each row execute function public.messaging_consents_subject_kind();
alter table public.messaging_consents enable always trigger messaging_consents_subject_kind;

-- The stored consents, each side filling its own: logged as the cloud's, so
-- that a PC pushes none of them for it, and the cloud's stand at its PCs.
select public.zizo_put_after($apart$
do $$
begin
  perform pg_catalog.set_config('zizo.origin', 'cloud', true);
  update public.messaging_consents c
     set subject_kind = public.zizo_consent_subject_kind(c.organization_id, c.subject_type, c.subject_id)
   where c.subject_kind is null and c.subject_id is not null;
end
$$;
$apart$);
select public.zizo_put_after(
  'alter table public.messaging_consents validate constraint messaging_consents_subject_kind_check');

-- 0160's rule, for the kind the consent names when it says one.
create or replace function public.messaging_consents_subject_same_clinic() returns trigger
language plpgsql security definer
set search_path to 'public'
as $$
declare
  v_number bigint := public.bigint_or_null(new.subject_id);
  v_uuid uuid := public.uuid_or_null(new.subject_id);
  v_kind text := new.subject_kind;
  v_clinics uuid[];
begin
  if new.subject_id is null then
    return new;
  end if;
  v_clinics := case new.subject_type
    when 'patient' then array(select p.organization_id from public.patients p
                               where p.id = v_number and coalesce(v_kind, 'visit') = 'visit'
                              union all
                              select pp.organization_id from public.patient_profiles pp
                               where pp.id = v_number and coalesce(v_kind, 'person') = 'person')
    when 'referrer' then array(select d.organization_id from public.referring_doctors d
                                where d.id = v_uuid and coalesce(v_kind, 'doctor') = 'doctor'
                               union all
                               select f.organization_id from public.referring_facilities f
                                where f.id = v_uuid and coalesce(v_kind, 'facility') = 'facility')
    when 'staff' then array(select s.organization_id from public.profiles s where s.id = v_uuid)
  end;
  if cardinality(v_clinics) > 0 and not new.organization_id = any (v_clinics) then
    raise exception using errcode = 'foreign_key_violation',
      message = pg_catalog.format('OTHER_CLINICS_ROW: messaging_consents.subject_id names a %s of another clinic',
                                  new.subject_type);
  end if;
  return new;
end
$$;
