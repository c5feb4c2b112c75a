-- The front desk sends a visit's report by the visit's slip number
-- (whatsapp_requests.payload "slipNumber"), a text the renumbering of a
-- put-back PC did not follow: once a slip taken again was given a new one, a
-- pending report named the slip another patient's visit holds. The slip is a
-- reference like the visit's id, described beside the others, so that the
-- renumbering follows it and the check of a push reads it.
--
-- Unlike an id, a slip is numbered by each clinic for its own visits (two
-- clinics may both hold "OSR-20260301-000002"): a slip names the naming
-- row's own clinic's visit and can name no other clinic's. The description
-- says so by naming no clinic column of its target: a reference whose target
-- column is unique only beside the clinic names a row of its own clinic.

-- As in sql/changes/0531, with a visit named by its slip.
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
         ('message_request', 'public.whatsapp_requests', 'id', 'uuid', null, false),
         ('visit_slip', 'public.patients', 'slip_number', 'text', null, false)
$$;

-- As in sql/changes/0531, with the visit a report is sent for.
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
         -- The visit whose report the front desk sends, by its slip.
         ('public.whatsapp_requests', 'payload', 'slipNumber', null, 'visit_slip', null),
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

-- As in sql/changes/0531, a reference by a number each clinic gives its own
-- rows naming no clinic column, and each line told once (a foreign key also
-- kept by a reference rule).
create or replace function public.zizo_clinic_references(p_tables text[])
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
  union
  -- A value read out of a text or a JSON member is text, whatever the column;
  -- an array's element is read as the target's type.
  select r.table_name, r.column_name, k.target_table, k.target_column,
         case when k.member then null
              when k.target_table = 'public.organizations' then 'id'
              -- A number each clinic gives its own rows (a slip): it names a
              -- row of the naming row's clinic, and no other clinic's.
              when not exists (select from pg_catalog.pg_index i
                                 join pg_catalog.pg_attribute a on a.attrelid = i.indrelid and a.attnum = i.indkey[0]
                                where i.indrelid = pg_catalog.to_regclass(k.target_table) and i.indisunique
                                  and i.indnkeyatts = 1 and a.attname = k.target_column) then null
              else 'organization_id' end,
         case when c.type = k.target_type and r.json_member is null and r.text_prefix is null then null
              else k.target_type end,
         k.numbered, k.member, r.condition, r.json_member, r.text_prefix, c.type like '%[]'
    from rules r
    join public.zizo_reference_kinds() k on k.kind = r.kind
    join column_types c on c.table_name = r.table_name and c.column_name = r.column_name
   where pg_catalog.to_regclass(k.target_table) is not null
$$;

-- As in sql/changes/0532, a value that is no number (a slip) followed too:
-- the planner works a cast of the bound value out ahead of the case that
-- would pass it by, so a text is read as a number only where it is one.
create or replace function public.zizo_number_follows(p_org uuid, p_table text, p_column text, p_old text, p_new text)
returns void
language plpgsql
set search_path to 'public'
as $$
declare
  v_ref record;
  -- Every table of the clinic's, synced or not: a reference is followed wherever it is kept.
  v_tables text[] := array(select 'public.' || c.relname from pg_catalog.pg_class c
                            where c.relnamespace = 'public'::regnamespace and c.relkind in ('r', 'p'));
  v_set text;
begin
  for v_ref in
    select r.table_name, r.column_name, r.condition, r.json_member, r.text_prefix,
           public.zizo_reference_value(r.column_name, null, r.json_member, r.text_prefix) as held,
           pg_catalog.format_type(a.atttypid, a.atttypmod) as type,
           exists (select from pg_catalog.pg_attribute o
                    where o.attrelid = a.attrelid and o.attname = 'organization_id' and not o.attisdropped) as of_clinic
      from public.zizo_clinic_references(v_tables) r
      join pg_catalog.pg_attribute a on a.attrelid = r.table_name::regclass and a.attname = r.column_name
     where r.target_table = p_table and r.target_column = p_column
  loop
    v_set := case
      when v_ref.json_member is not null
      then pg_catalog.format('pg_catalog.jsonb_set(t.%1$I::jsonb, array[%2$L],'
                             ' case pg_catalog.jsonb_typeof(t.%1$I::jsonb -> %2$L) when ''number'''
                             ' then pg_catalog.to_jsonb(public.numeric_or_null($2)) else pg_catalog.to_jsonb($2::text) end)::%3$s',
                             v_ref.column_name, v_ref.json_member, v_ref.type)
      when v_ref.text_prefix is not null then pg_catalog.format('(%L || $2)::%s', v_ref.text_prefix, v_ref.type)
      else pg_catalog.format('$2::%s', v_ref.type) end;
    execute pg_catalog.format('update %s t set %I = %s where %s = $1::%s and (%s) and (%s)',
                              v_ref.table_name, v_ref.column_name, v_set, v_ref.held,
                              case when v_ref.json_member is null and v_ref.text_prefix is null then v_ref.type
                                   else 'text' end,
                              case when v_ref.of_clinic then 't.organization_id = $3' else 'true' end,
                              coalesce(v_ref.condition, 'true'))
      using p_old, p_new, p_org;
  end loop;
end
$$;

-- As in sql/changes/0481, a renumbered slip followed wherever it is named.
create or replace function public.zizo_take_new_numbers(p_org uuid, p_taken jsonb) returns jsonb
language plpgsql
set search_path to 'public'
as $$
declare
  v_item record;
  v_old text;
  v_new text;
  v_done jsonb := '[]'::jsonb;
  v_kind text;
  v_key jsonb;
begin
  for v_item in
    select e ->> 'table' as t, e -> 'key' as k, e ->> 'column' as c
      from pg_catalog.jsonb_array_elements(p_taken) e
     order by (e ->> 'column') = 'id', e ->> 'table', (e -> 'key')::text
  loop
    v_key := v_item.k;
    case v_item.t || '.' || v_item.c
      when 'public.patients.slip_number' then
        select p.slip_number into v_old from public.patients p where p.id = (v_item.k ->> 'id')::bigint;
        v_new := public.allocate_slip_number(p_org,
                   coalesce(pg_catalog.to_date(pg_catalog.substring(v_old, '-([0-9]{8})-[0-9]+$'), 'YYYYMMDD'),
                            (now() at time zone 'Africa/Lagos')::date));
        update public.patients p set slip_number = v_new where p.id = (v_item.k ->> 'id')::bigint;
        -- A receipt's number and a ledger entry's reference are the slip's.
        update public.visit_payments vp
           set receipt_number = v_new || pg_catalog.substr(vp.receipt_number, pg_catalog.length(v_old) + 1)
         where vp.patient_id = (v_item.k ->> 'id')::bigint
           and pg_catalog.left(vp.receipt_number, pg_catalog.length(v_old) + 1) = v_old || '/';
        update public.receipt_prints rp
           set receipt_number = v_new || pg_catalog.substr(rp.receipt_number, pg_catalog.length(v_old) + 1)
          from public.visit_payments vp
         where rp.visit_payment_id = vp.id and vp.patient_id = (v_item.k ->> 'id')::bigint
           and pg_catalog.left(rp.receipt_number, pg_catalog.length(v_old) + 1) = v_old || '/';
        update public.billing_ledger_transactions l
           set reference_id = case when l.reference_id = v_old then v_new else l.reference_id end,
               description = pg_catalog.replace(l.description, v_old, v_new)
         where l.patient_id = (v_item.k ->> 'id')::bigint
           and (l.reference_id = v_old or pg_catalog.strpos(l.description, v_old) > 0);
        -- And whatever else names the visit by its slip: a report queued for it.
        perform public.zizo_number_follows(p_org, 'public.patients', 'slip_number', v_old, v_new);
        v_kind := 'visit';
      when 'public.patient_profiles.mrn' then
        select p.mrn into v_old from public.patient_profiles p where p.id = (v_item.k ->> 'id')::bigint;
        v_new := public.allocate_mrn(p_org);
        update public.patient_profiles p set mrn = v_new where p.id = (v_item.k ->> 'id')::bigint;
        update public.patients v set mrn = v_new
         where v.patient_profile_id = (v_item.k ->> 'id')::bigint and v.mrn is not distinct from v_old;
        v_kind := 'person';
      when 'public.visit_payments.receipt_serial' then
        select p.receipt_serial::text into v_old from public.visit_payments p where p.id = (v_item.k ->> 'id')::uuid;
        v_new := public.allocate_receipt_serial(p_org, 1)::text;
        update public.visit_payments p set receipt_serial = v_new::int where p.id = (v_item.k ->> 'id')::uuid;
        v_kind := 'payment';
      when 'public.commission_payouts.voucher_number' then
        select c.voucher_number into v_old from public.commission_payouts c where c.id = (v_item.k ->> 'id')::uuid;
        v_new := pg_catalog.regexp_replace(v_old, '-CV-[0-9]+$',
                   '-CV-' || public.pad_sequence(public.allocate_voucher_number(p_org)));
        update public.commission_payouts c set voucher_number = v_new where c.id = (v_item.k ->> 'id')::uuid;
        v_kind := 'payout';
      when 'public.patients.id', 'public.patient_profiles.id' then
        v_old := v_item.k ->> 'id';
        v_new := public.zizo_take_ids(case v_item.t when 'public.patients' then 'patients' else 'patient_profiles' end,
                                      1)::text;
        execute pg_catalog.format('update %s x set id = $2::bigint where x.id = $1::bigint', v_item.t)
          using v_old, v_new;
        perform public.zizo_number_follows(p_org, v_item.t, 'id', v_old, v_new);
        -- The old key names the cloud's row now, never this one: nothing of
        -- it is to be sent, a deletion least of all.
        delete from public.zizo_sync_log l where l.table_name = v_item.t and l.key = v_item.k;
        v_key := pg_catalog.jsonb_build_object('id', v_new::bigint);
        v_kind := case v_item.t when 'public.patients' then 'visit' else 'person' end;
      else
        raise exception 'ZIZO_UNKNOWN_NUMBER: % %', v_item.t, v_item.c;
    end case;
    insert into public.audit_log (id, organization_id, action, entity_type, entity_id, before, after, reason, origin)
    values (public.uuid_generate_v7(), p_org, 'sync.renumbered', v_kind, v_key ->> 'id',
            pg_catalog.jsonb_build_object(v_item.c, v_old), pg_catalog.jsonb_build_object(v_item.c, v_new),
            'Another record at the cloud holds this number: this PC had taken it again from a copy of its data',
            'cloud');
    v_done := v_done || pg_catalog.jsonb_build_object('table', v_item.t, 'key', v_key, 'column', v_item.c,
                                                      'old', v_old, 'new', v_new);
  end loop;
  return v_done;
end
$$;
