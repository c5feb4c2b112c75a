-- A PC gives its rows new numbers when the cloud says other rows hold
-- theirs (sql/changes/0481), or, for a visit's or person's id, that the id
-- was never its clinic's: a block it held from before the cloud kept blocks
-- may be another clinic's (sql/changes/0552). Its new ids came from its
-- oldest block, the very block whose ids the cloud had just refused, and the
-- refusals went on without end. The block such an id came from is given up
-- and a new one reserved first (the PC's number blocks), and the new ids
-- come from the newest block, the one the cloud handed for them.

-- As in sql/changes/0481, a new id from the newest block, and the audit
-- saying which refusal it answers.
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
