-- A consent's subject is kept as text without a foreign key: a patient
-- (the desks name a visit or a person), a referrer (a doctor or a facility)
-- or a staff member. A subject that names a row of another clinic, and none
-- of the consent's own, is refused; one naming no row at all is kept as
-- written, as it may name a row that is gone. Runs as its owner, past the
-- policies that hide other clinics' rows, and not while a sync applies rows
-- in replica mode.
create function public.messaging_consents_subject_same_clinic() returns trigger
language plpgsql security definer
set search_path to 'public'
as $$
declare
  v_number bigint := public.bigint_or_null(new.subject_id);
  v_uuid uuid := public.uuid_or_null(new.subject_id);
  v_clinics uuid[];
begin
  if new.subject_id is null then
    return new;
  end if;
  v_clinics := case new.subject_type
    when 'patient' then array(select p.organization_id from public.patients p where p.id = v_number
                              union all
                              select pp.organization_id from public.patient_profiles pp where pp.id = v_number)
    when 'referrer' then array(select d.organization_id from public.referring_doctors d where d.id = v_uuid
                               union all
                               select f.organization_id from public.referring_facilities f where f.id = v_uuid)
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

create trigger messaging_consents_subject_same_clinic
  before insert or update of subject_type, subject_id, organization_id on public.messaging_consents
  for each row execute function public.messaging_consents_subject_same_clinic();

-- The trigger fires whatever EXECUTE says; nobody calls it directly.
revoke all on function public.messaging_consents_subject_same_clinic() from public, anon;
grant execute on function public.messaging_consents_subject_same_clinic() to authenticated, service_role;
