-- Some rows name a row of a clinic inside a text or a JSON value rather than
-- in a column of the target's type: a signature as "zizo-signature:" and its
-- id, a queued request's payload ids, an event's or a link's subject. They
-- are references all the same, described here once, beside the columns, so
-- that the cloud's check of a push, the follows of a renumbering and the
-- start's count of rows naming another clinic's all read them alike.

-- The kinds of 0480, and those only a text or a JSON value names.
create or replace function public.zizo_reference_kinds()
returns table (kind text, target_table text, target_column text, target_type text, numbered text, member boolean)
language sql immutable
as $$
  values ('visit', 'public.patients', 'id', 'bigint', 'patients', false),
         ('person', 'public.patient_profiles', 'id', 'bigint', 'patient_profiles', false),
         ('visit_uuid', 'public.patients', 'uuid', 'uuid', null, false),
         ('person_uuid', 'public.patient_profiles', 'uuid', 'uuid', null, false),
         ('wallet', 'public.billing_accounts', 'id', 'uuid', null, false),
         ('ledger_entry', 'public.billing_ledger_transactions', 'id', 'uuid', null, false),
         ('doctor', 'public.referring_doctors', 'id', 'uuid', null, false),
         ('facility', 'public.referring_facilities', 'id', 'uuid', null, false),
         ('visit_payment', 'public.visit_payments', 'id', 'uuid', null, false),
         ('conversation', 'public.whatsapp_conversations', 'id', 'uuid', null, false),
         ('payout', 'public.commission_payouts', 'id', 'uuid', null, false),
         ('help_request', 'public.zizo_help_requests', 'id', 'uuid', null, false),
         ('staff', 'public.profiles', 'id', 'uuid', null, true),
         ('signature', 'public.zizo_signatures', 'id', 'uuid', null, false),
         ('audit_entry', 'public.audit_log', 'id', 'uuid', null, false),
         ('appointment', 'public.appointments', 'id', 'uuid', null, false),
         ('message', 'public.whatsapp_messages', 'id', 'uuid', null, false),
         ('message_request', 'public.whatsapp_requests', 'id', 'uuid', null, false)
$$;

-- The references held in a text or a JSON value, one line per kind of row
-- the value may name. `json_member`: the column is json or jsonb, and the
-- reference is the text of that top-level member of it. `text_prefix`: the
-- column is text, and the reference is what follows the prefix; a value that
-- does not start with it names nothing. `condition` as in 0480, over `t`.
-- A consent's subject is read by the kind it names (sql/changes/0530); one
-- that does not say one (written before, or by a PC that did not yet, of a
-- subject the clinic did not hold) is read as registration wrote it, a visit.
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

-- 0480's list, with the two columns above at the end (null for a column
-- that holds the reference as it is), the consent's lines among them, and
-- `in_array`: the column is an array, each element of it a reference.
drop function if exists public.zizo_clinic_references(text[]);
create function public.zizo_clinic_references(p_tables text[])
returns table (table_name text, column_name text, target_table text, target_column text, target_clinic text,
               value_type text, numbered text, member boolean, condition text, json_member text, text_prefix text,
               in_array boolean)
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
                   ('public.external_department_charges', 'ledger_transaction_id', 'ledger_entry', null),
                   ('public.commission_payouts', 'visit_uuids', 'visit_uuid', null),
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
         null::text, null::text, null::text, false
    from foreign_keys f
    join pg_catalog.pg_class r on r.oid = f.target
    join pg_catalog.pg_namespace n on n.oid = r.relnamespace
  union all
  -- A value read out of a text or a JSON member is text, whatever the column;
  -- an array's element is read as the target's type.
  select r.table_name, r.column_name, k.target_table, k.target_column,
         case when k.member then null
              when k.target_table = 'public.organizations' then 'id'
              else 'organization_id' end,
         case when c.type = k.target_type and r.json_member is null and r.text_prefix is null then null
              else k.target_type end,
         k.numbered, k.member, r.condition, r.json_member, r.text_prefix, c.type like '%[]'
    from rules r
    join public.zizo_reference_kinds() k on k.kind = r.kind
    join column_types c on c.table_name = r.table_name and c.column_name = r.column_name
   where pg_catalog.to_regclass(k.target_table) is not null
$$;

revoke all on function public.zizo_reference_kinds(), public.zizo_held_references(),
  public.zizo_clinic_references(text[]) from public, anon, authenticated;
grant execute on function public.zizo_reference_kinds(), public.zizo_held_references(),
  public.zizo_clinic_references(text[]) to service_role;
