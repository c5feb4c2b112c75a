-- The front desk sends a visit's report by the visit's slip number
-- (whatsapp_requests.payload "slipNumber"), a text the renumbering of a
-- put-back PC did not follow: once a slip taken again was given a new one, a
-- pending report named the slip another patient's visit holds.
--
-- A slip names a visit as its id does, but each clinic numbers its own
-- visits' slips (two clinics may both hold "OSR-20260301-000002"): a slip
-- names a visit of the naming row's own clinic and can name no other
-- clinic's. So it is described beside zizo_clinic_references (sql/changes/
-- 0480, 0531), whose lines each may name another clinic's row and which the
-- cloud's check of a push reads (this release's and the earlier ones,
-- which read each line's value as a number or a uuid): the renumbering reads
-- both, and the check has nothing to refuse in a name of the clinic's own.

-- The references held by a number each clinic gives its own rows, by the
-- column holding them, its JSON member or text prefix as in 0531, and the
-- target's column; `condition` over the row `t`.
create or replace function public.zizo_clinic_names()
returns table (table_name text, column_name text, json_member text, text_prefix text, target_table text,
               target_column text, condition text)
language sql immutable
as $$
  values ('public.whatsapp_requests', 'payload', 'slipNumber', null, 'public.patients', 'slip_number', null)
$$;
revoke all on function public.zizo_clinic_names() from public, anon, authenticated;
grant execute on function public.zizo_clinic_names() to service_role;

-- As in sql/changes/0532, with the names above, and a value that is no
-- number (a slip) followed too: the planner works a cast of the bound value
-- out ahead of the case that would pass it by, so a text is read as a
-- number only where it is one.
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
      from (select c.table_name, c.column_name, c.condition, c.json_member, c.text_prefix, c.target_table,
                   c.target_column
              from public.zizo_clinic_references(v_tables) c
            union all
            select n.table_name, n.column_name, n.condition, n.json_member, n.text_prefix, n.target_table,
                   n.target_column
              from public.zizo_clinic_names() n
             where n.table_name = any (v_tables)) r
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

-- As in sql/changes/0553 (a refused id taken from the block handed for it),
-- a renumbered slip followed wherever it is named.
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
  v_entity text;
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
        v_entity := case v_item.t when 'public.patients' then 'patients' else 'patient_profiles' end;
        update public.zizo_id_blocks b set next_id = b.next_id + 1
         where b.id = (select n.id from public.zizo_id_blocks n
                        where n.entity = v_entity and n.next_id <= n.last_id
                        order by n.id desc limit 1)
        returning (b.next_id - 1)::text into v_new;
        if v_new is null then
          raise exception 'WORKSTATION_IDS_EXHAUSTED: %', v_entity;
        end if;
        delete from public.zizo_id_blocks b where b.entity = v_entity and b.next_id > b.last_id;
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
            case when v_item.c = 'id'
                 then 'Another record at the cloud holds this number, or it was never this clinic''s: given a new '
                      'one from a block the cloud handed for it'
                 else 'Another record at the cloud holds this number: this PC had taken it again from a copy of its '
                      'data' end,
            'cloud');
    v_done := v_done || pg_catalog.jsonb_build_object('table', v_item.t, 'key', v_key, 'column', v_item.c,
                                                      'old', v_old, 'new', v_new);
  end loop;
  return v_done;
end
$$;
