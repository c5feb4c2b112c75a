-- A consent's subject is a patient, a referrer or a staff member, and its id
-- alone does not say which row: a visit and a person are numbered alike, a
-- doctor and a facility both by uuids. Registration names the visit, the
-- front desk's record of a consent whichever of the clinic's visit or person
-- holds the id, a visit first. A renumbering that followed both kinds moved
-- a consent onto another person. So each consent now says which kind of row
-- it names, filled where it is written (and where a PC's row is applied
-- without it, if it can be told then), and the references read it.

alter table public.messaging_consents add column if not exists subject_kind text;
alter table public.messaging_consents drop constraint if exists messaging_consents_subject_kind_check;
alter table public.messaging_consents add constraint messaging_consents_subject_kind_check check (
  subject_kind is null
  or (subject_type, subject_kind) in (('patient', 'visit'), ('patient', 'person'), ('referrer', 'doctor'),
                                      ('referrer', 'facility'), ('staff', 'staff')));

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
do $$
begin
  perform pg_catalog.set_config('zizo.origin', 'cloud', true);
  update public.messaging_consents c
     set subject_kind = public.zizo_consent_subject_kind(c.organization_id, c.subject_type, c.subject_id)
   where c.subject_kind is null and c.subject_id is not null;
end
$$;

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

-- The consent's subject among the references held in a text, by its kind;
-- a consent that does not say one (written before, or by a PC that did not
-- yet, of a subject the clinic did not hold) is read as registration wrote
-- it, a visit.
create or replace function public.zizo_held_references()
returns table (table_name text, column_name text, json_member text, text_prefix text, kind text, condition text)
language sql immutable
as $$
  values ('public.messaging_consents', 'subject_id', null, null, 'visit',
          't.subject_kind = ''visit'' or t.subject_kind is null and t.subject_type = ''patient'''),
         ('public.messaging_consents', 'subject_id', null, null, 'person', 't.subject_kind = ''person'''),
         ('public.messaging_consents', 'subject_id', null, null, 'doctor', 't.subject_kind = ''doctor'''),
         ('public.messaging_consents', 'subject_id', null, null, 'facility', 't.subject_kind = ''facility'''),
         ('public.messaging_consents', 'subject_id', null, null, 'doctor',
          't.subject_kind is null and t.subject_type = ''referrer'''),
         ('public.messaging_consents', 'subject_id', null, null, 'facility',
          't.subject_kind is null and t.subject_type = ''referrer'''),
         ('public.messaging_consents', 'subject_id', null, null, 'staff', 't.subject_type = ''staff'''),
         ('public.patient_tests', 'completed_by_signature_url', null, 'zizo-signature:', 'signature', null),
         ('public.profiles', 'signature_url', null, 'zizo-signature:', 'signature', null),
         ('public.audit_log', 'reverses_id', null, null, 'audit_entry', null),
         ('public.whatsapp_requests', 'message_id', null, null, 'message', null),
         ('public.whatsapp_requests', 'payload', 'conversationId', null, 'conversation', null),
         ('public.whatsapp_requests', 'payload', 'appointmentId', null, 'appointment', null),
         ('public.whatsapp_requests', 'payload', 'visitId', null, 'visit', null),
         ('public.whatsapp_requests', 'payload', 'accountId', null, 'wallet', null),
         -- What the event triggers queue (sql/schema/75): the row that changed.
         ('public.whatsapp_events', 'ref', null, null, 'visit', 't.kind = ''visit_completed'''),
         ('public.whatsapp_events', 'ref', null, null, 'ledger_entry', 't.kind = ''ledger_entry'''),
         ('public.whatsapp_events', 'ref', null, null, 'visit_payment', 't.kind = ''payment'''),
         ('public.whatsapp_events', 'ref', null, null, 'message_request', 't.kind = ''request'''),
         ('public.whatsapp_events', 'ref', null, null, 'appointment', 't.kind = ''appointment'''),
         -- A message's subject, as the sender names it after the event or
         -- request it answers.
         ('public.whatsapp_messages', 'subject_id', null, null, 'visit',
          't.subject_type in (''visit'', ''visit_completed'', ''report'')'),
         ('public.whatsapp_messages', 'subject_id', null, null, 'person', 't.subject_type = ''person'''),
         ('public.whatsapp_messages', 'subject_id', null, null, 'appointment', 't.subject_type = ''appointment'''),
         ('public.whatsapp_messages', 'subject_id', null, null, 'visit_payment', 't.subject_type = ''payment'''),
         ('public.whatsapp_messages', 'subject_id', null, null, 'ledger_entry', 't.subject_type = ''ledger_entry'''),
         ('public.whatsapp_messages', 'subject_id', null, null, 'wallet',
          't.subject_type in (''wallet'', ''wallet_statement'')'),
         ('public.whatsapp_messages', 'subject_id', null, null, 'message_request', 't.subject_type = ''request'''),
         -- A link opens a visit's report, a wallet's statement or a receipt.
         ('public.whatsapp_links', 'subject_id', null, null, 'visit', 't.kind = ''report'''),
         ('public.whatsapp_links', 'subject_id', null, null, 'wallet', 't.kind = ''wallet_statement'''),
         ('public.whatsapp_links', 'subject_id', null, null, 'visit_payment', 't.kind = ''receipt'''),
         ('public.whatsapp_links', 'subject_id', null, null, 'doctor', 't.kind = ''referrer_statement'''),
         ('public.whatsapp_links', 'subject_id', null, null, 'facility', 't.kind = ''referrer_statement'''),
         ('public.portal_unlock_attempts', 'visit_id', null, null, 'visit', null)
$$;

-- 0530's list, the consent's lines now among those above.
create or replace function public.zizo_clinic_references(p_tables text[])
returns table (table_name text, column_name text, target_table text, target_column text, target_clinic text,
               value_type text, numbered text, member boolean, condition text, json_member text, text_prefix text)
language sql stable
set search_path to 'public'
as $$
  with tables as (
    select t.name, pg_catalog.to_regclass(t.name) as oid
      from pg_catalog.unnest(p_tables) t(name)
     where pg_catalog.to_regclass(t.name) is not null
  ), foreign_keys as (
    select t.name as table_name, k.attname::text as column_name,
           f.attrelid::regclass as target, f.attname::text as target_column
      from tables t
      join pg_catalog.pg_constraint c on c.conrelid = t.oid and c.contype = 'f'
      cross join lateral rows from (pg_catalog.unnest(c.conkey), pg_catalog.unnest(c.confkey)) u(ck, fk)
      join pg_catalog.pg_attribute k on k.attrelid = c.conrelid and k.attnum = u.ck
      join pg_catalog.pg_attribute f on f.attrelid = c.confrelid and f.attnum = u.fk
     where k.attname <> 'organization_id'
  ), rules as (
    select t.name as table_name, a.args[1] as column_name, k.kind, null::text as condition,
           null::text as json_member, null::text as text_prefix
      from tables t
      join pg_catalog.pg_trigger g on g.tgrelid = t.oid
       and g.tgfoid = 'public.refuse_other_clinics_reference()'::regprocedure
      cross join lateral (select pg_catalog.array_remove(
                                   pg_catalog.string_to_array(pg_catalog.encode(g.tgargs, 'escape'), E'\\000'), '')
                                 as args) a
      cross join lateral pg_catalog.unnest(a.args[2:]) k(kind)
    union all
    select t.name, h.column_name, h.kind, h.condition, null, null
      from tables t
      join (values ('public.patients', 'patient_profile_uuid', 'person_uuid', null),
                   ('public.patient_tests', 'patient_uuid', 'visit_uuid', null),
                   ('public.visit_payments', 'patient_uuid', 'visit_uuid', null),
                   ('public.visit_payments', 'ledger_transaction_id', 'ledger_entry', null),
                   ('public.visit_discounts', 'patient_uuid', 'visit_uuid', null),
                   ('public.external_department_charges', 'patient_uuid', 'visit_uuid', null),
                   ('public.billing_ledger_transactions', 'patient_uuid', 'visit_uuid', null),
                   ('public.billing_ledger_transactions', 'reference_id', 'ledger_entry', 't.type = ''reversal'''),
                   ('public.billing_accounts', 'owner_patient_uuid', 'visit_uuid', null),
                   ('public.billing_accounts', 'owner_profile_uuid', 'person_uuid', null),
                   ('public.audit_log', 'actor_id', 'staff', null),
                   ('public.zizo_desks', 'paired_by', 'staff', null),
                   ('public.zizo_signatures', 'owner_id', 'staff', null),
                   ('public.zizo_support_reports', 'by_id', 'staff', null),
                   ('public.zizo_help_answers', 'request_id', 'help_request', null),
                   ('public.zizo_help_answers', 'by_id', 'staff', null))
           h(table_name, column_name, kind, condition) on h.table_name = t.name
    union all
    select t.name, h.column_name, h.kind, h.condition, h.json_member, h.text_prefix
      from tables t
      join public.zizo_held_references() h on h.table_name = t.name
  ), column_types as (
    select t.name as table_name, a.attname::text as column_name, pg_catalog.format_type(a.atttypid, a.atttypmod) as type
      from tables t
      join pg_catalog.pg_attribute a on a.attrelid = t.oid and a.attnum > 0 and not a.attisdropped
  )
  select f.table_name, f.column_name,
         n.nspname || '.' || r.relname,
         f.target_column,
         case when f.target in ('auth.users'::regclass, 'public.profiles'::regclass) then null
              when f.target = 'public.organizations'::regclass then 'id'
              when exists (select from pg_catalog.pg_attribute a
                            where a.attrelid = f.target and a.attname = 'organization_id' and not a.attisdropped)
              then 'organization_id' end,
         null::text,
         case when f.target = 'public.patients'::regclass and f.target_column = 'id' then 'patients'
              when f.target = 'public.patient_profiles'::regclass and f.target_column = 'id' then 'patient_profiles' end,
         f.target in ('auth.users'::regclass, 'public.profiles'::regclass),
         null::text, null::text, null::text
    from foreign_keys f
    join pg_catalog.pg_class r on r.oid = f.target
    join pg_catalog.pg_namespace n on n.oid = r.relnamespace
  union all
  -- A value read out of a text or a JSON member is text, whatever the column.
  select r.table_name, r.column_name, k.target_table, k.target_column,
         case when k.member then null
              when k.target_table = 'public.organizations' then 'id'
              else 'organization_id' end,
         case when c.type = k.target_type and r.json_member is null and r.text_prefix is null then null
              else k.target_type end,
         k.numbered, k.member, r.condition, r.json_member, r.text_prefix
    from rules r
    join public.zizo_reference_kinds() k on k.kind = r.kind
    join column_types c on c.table_name = r.table_name and c.column_name = r.column_name
   where pg_catalog.to_regclass(k.target_table) is not null
$$;

revoke all on function public.zizo_held_references(), public.zizo_clinic_references(text[])
  from public, anon, authenticated;
grant execute on function public.zizo_held_references(), public.zizo_clinic_references(text[]) to service_role;
