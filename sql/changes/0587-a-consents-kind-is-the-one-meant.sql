-- A consent says which kind of row its subject id names (sql/changes/0530).
-- Where a writer did not say, a trigger filled it from the clinic's rows as
-- they stood when the consent was written: the front desk's consent for a
-- person was stored as naming the visit of that number (another patient's),
-- and a consent pushed in the same push as its new visit was written before
-- the visit and given the kind of a person of that number. The desks now
-- say which kind they name. On the sync's road the kind of a consent that
-- does not say is decided once the push's other rows are written, for the
-- push's consents at once (libs/zizo-server/src/sync/consent_kinds.cpp), and
-- written with it; the trigger fills only what no writer said, and a row
-- that says its kind calls nothing.

-- The kinds of the consents `p_rows` (their rows as JSON, as a push carries
-- them) of the clinic `p_clinic` name, each by its place in the list (from
-- 1): the kind the stored consent of its id says, else the kind of the
-- clinic's row its subject id names, a visit before a person, as
-- registration names the visit; null where the clinic holds no such row.
create or replace function public.zizo_consent_kinds(p_rows jsonb, p_clinic uuid)
returns table (n bigint, kind text)
language sql stable
set search_path to 'public'
as $$
  select k.n,
         coalesce(c.subject_kind,
                  case when k.v ->> 'subject_type' = 'staff' then 'staff'
                       when v.id is not null then 'visit'
                       when p.id is not null then 'person'
                       when d.id is not null then 'doctor'
                       when f.id is not null then 'facility' end)
    from pg_catalog.jsonb_array_elements(p_rows) with ordinality k(v, n)
    left join public.messaging_consents c
      on c.id = public.uuid_or_null(k.v ->> 'id') and c.organization_id = p_clinic
    left join public.patients v
      on k.v ->> 'subject_type' = 'patient' and v.id = public.bigint_or_null(k.v ->> 'subject_id')
     and v.organization_id = p_clinic
    left join public.patient_profiles p
      on k.v ->> 'subject_type' = 'patient' and p.id = public.bigint_or_null(k.v ->> 'subject_id')
     and p.organization_id = p_clinic
    left join public.referring_doctors d
      on k.v ->> 'subject_type' = 'referrer' and d.id = public.uuid_or_null(k.v ->> 'subject_id')
     and d.organization_id = p_clinic
    left join public.referring_facilities f
      on k.v ->> 'subject_type' = 'referrer' and f.id = public.uuid_or_null(k.v ->> 'subject_id')
     and f.organization_id = p_clinic
$$;
revoke all on function public.zizo_consent_kinds(jsonb, uuid) from public, anon, authenticated;
grant execute on function public.zizo_consent_kinds(jsonb, uuid) to service_role;

-- 0530's trigger, for a consent that does not say its kind alone.
drop trigger if exists messaging_consents_subject_kind on public.messaging_consents;
create trigger messaging_consents_subject_kind
  before insert or update of subject_type, subject_id, subject_kind, organization_id on public.messaging_consents
  for each row when (new.subject_kind is null and new.subject_id is not null)
  execute function public.messaging_consents_subject_kind();
alter table public.messaging_consents enable always trigger messaging_consents_subject_kind;
