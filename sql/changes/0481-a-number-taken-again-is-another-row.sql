-- A PC put back from a copy of its data folder (or a cloned disk) takes
-- numbers from the copy's blocks until the cloud tells it: the same visit and
-- person ids, MRNs, slips, receipt serials and voucher numbers its original
-- gave other records meanwhile. A row under a number taken again is another
-- row (a visit or person is known by its uuid), never a version of the one
-- the cloud holds. So before such a PC sends anything, it asks the cloud
-- which of its numbers another row holds (zizo_numbers_taken, at the cloud),
-- gives those rows new numbers from blocks reserved anew, with everything
-- that names them following (zizo_take_new_numbers, at the PC), and keeps
-- the old ones in the clinic's audit.

-- The numbers of `p_rows` ([{"table", "row"}], rows of the clinic a PC made)
-- that another row holds at the cloud: a visit's or person's id held by
-- another row (another uuid, or another clinic's), and a slip, MRN, receipt
-- serial or payout voucher another row of the clinic holds. One line per
-- number taken, the row named by its key.
create function public.zizo_numbers_taken(p_clinic uuid, p_rows jsonb)
returns table (table_name text, key jsonb, column_name text)
language sql stable
set search_path to 'public'
as $$
  with sent as (
    select e ->> 'table' as t, e -> 'row' as r from pg_catalog.jsonb_array_elements(p_rows) e
  ), visits as (
    select public.bigint_or_null(s.r ->> 'id') as id, public.uuid_or_null(s.r ->> 'uuid') as uuid,
           s.r ->> 'slip_number' as slip
      from sent s where s.t = 'public.patients'
  ), persons as (
    select public.bigint_or_null(s.r ->> 'id') as id, public.uuid_or_null(s.r ->> 'uuid') as uuid, s.r ->> 'mrn' as mrn
      from sent s where s.t = 'public.patient_profiles'
  ), payments as (
    select public.uuid_or_null(s.r ->> 'id') as id, s.r ->> 'receipt_series' as series,
           public.bigint_or_null(s.r ->> 'receipt_serial') as serial
      from sent s where s.t = 'public.visit_payments'
  ), payouts as (
    select public.uuid_or_null(s.r ->> 'id') as id, s.r ->> 'voucher_number' as voucher
      from sent s where s.t = 'public.commission_payouts'
  )
  select 'public.patients', pg_catalog.jsonb_build_object('id', v.id), 'id'
    from visits v
   where exists (select from public.patients x
                  where x.id = v.id and (x.organization_id <> p_clinic or x.uuid is distinct from v.uuid))
  union all
  select 'public.patients', pg_catalog.jsonb_build_object('id', v.id), 'slip_number'
    from visits v
   where exists (select from public.patients x
                  where x.organization_id = p_clinic and x.slip_number = v.slip and x.uuid is distinct from v.uuid)
  union all
  select 'public.patient_profiles', pg_catalog.jsonb_build_object('id', p.id), 'id'
    from persons p
   where exists (select from public.patient_profiles x
                  where x.id = p.id and (x.organization_id <> p_clinic or x.uuid is distinct from p.uuid))
  union all
  select 'public.patient_profiles', pg_catalog.jsonb_build_object('id', p.id), 'mrn'
    from persons p
   where exists (select from public.patient_profiles x
                  where x.organization_id = p_clinic and x.mrn = p.mrn and x.uuid is distinct from p.uuid)
  union all
  select 'public.visit_payments', pg_catalog.jsonb_build_object('id', p.id), 'receipt_serial'
    from payments p
   where exists (select from public.visit_payments x
                  where x.organization_id = p_clinic and x.receipt_series is not distinct from p.series
                    and x.receipt_serial = p.serial and x.id <> p.id)
  union all
  select 'public.commission_payouts', pg_catalog.jsonb_build_object('id', o.id), 'voucher_number'
    from payouts o
   where exists (select from public.commission_payouts x
                  where x.organization_id = p_clinic and x.voucher_number = o.voucher and x.id <> o.id)
$$;

-- At a PC: its rows that carry a number (p_rows' tables above) and that it
-- wrote itself since it last settled its log, as zizo_numbers_taken reads
-- them. In PL/pgSQL, as the log is made after the schema's changes.
create function public.zizo_numbered_rows() returns jsonb
language plpgsql stable
set search_path to 'public'
as $$
begin
  return (
  with own as (
    select distinct l.table_name, l.key from public.zizo_sync_log l
     where l.origin is null
       and l.table_name in ('public.patients', 'public.patient_profiles', 'public.visit_payments',
                            'public.commission_payouts')
  )
  select coalesce(pg_catalog.jsonb_agg(x.sent), '[]'::jsonb)
    from (select pg_catalog.jsonb_build_object('table', o.table_name, 'row',
                   pg_catalog.jsonb_build_object('id', v.id, 'uuid', v.uuid, 'slip_number', v.slip_number)) as sent
            from own o join public.patients v on o.table_name = 'public.patients' and v.id = (o.key ->> 'id')::bigint
          union all
          select pg_catalog.jsonb_build_object('table', o.table_name, 'row',
                   pg_catalog.jsonb_build_object('id', p.id, 'uuid', p.uuid, 'mrn', p.mrn))
            from own o join public.patient_profiles p
              on o.table_name = 'public.patient_profiles' and p.id = (o.key ->> 'id')::bigint
          union all
          select pg_catalog.jsonb_build_object('table', o.table_name, 'row',
                   pg_catalog.jsonb_build_object('id', p.id, 'receipt_series', p.receipt_series,
                                                 'receipt_serial', p.receipt_serial))
            from own o join public.visit_payments p
              on o.table_name = 'public.visit_payments' and p.id = (o.key ->> 'id')::uuid
           where p.receipt_serial is not null
          union all
          select pg_catalog.jsonb_build_object('table', o.table_name, 'row',
                   pg_catalog.jsonb_build_object('id', c.id, 'voucher_number', c.voucher_number))
            from own o join public.commission_payouts c
              on o.table_name = 'public.commission_payouts' and c.id = (o.key ->> 'id')::uuid) x);
end
$$;

-- Every column that names a row of `p_table` by its `p_column`, updated from
-- `p_old` to `p_new` in the clinic's rows (this PC's own, where it is called:
-- a number taken again was taken here after the copy, so only rows made
-- here since name it).
create function public.zizo_number_follows(p_org uuid, p_table text, p_column text, p_old text, p_new text)
returns void
language plpgsql
set search_path to 'public'
as $$
declare
  v_ref record;
  -- Every table of the clinic's, synced or not: a reference is followed wherever it is kept.
  v_tables text[] := array(select 'public.' || c.relname from pg_catalog.pg_class c
                            where c.relnamespace = 'public'::regnamespace and c.relkind in ('r', 'p'));
begin
  for v_ref in
    select r.table_name, r.column_name, r.condition,
           pg_catalog.format_type(a.atttypid, a.atttypmod) as type,
           exists (select from pg_catalog.pg_attribute o
                    where o.attrelid = a.attrelid and o.attname = 'organization_id' and not o.attisdropped) as of_clinic
      from public.zizo_clinic_references(v_tables) r
      join pg_catalog.pg_attribute a on a.attrelid = r.table_name::regclass and a.attname = r.column_name
     where r.target_table = p_table and r.target_column = p_column
  loop
    execute pg_catalog.format('update %s t set %I = $2::%s where t.%I = $1::%s and (%s) and (%s)',
                              v_ref.table_name, v_ref.column_name, v_ref.type, v_ref.column_name, v_ref.type,
                              case when v_ref.of_clinic then 't.organization_id = $3' else 'true' end,
                              coalesce(v_ref.condition, 'true'))
      using p_old, p_new, p_org;
  end loop;
end
$$;

-- At a PC, in its sync's transaction (the service role, replica mode, no
-- origin, so that the rows go to the cloud as this PC's): new numbers from
-- this PC's blocks for the numbers of `p_taken` (zizo_numbers_taken's lines),
-- everything that names them following, each change kept in the clinic's
-- audit with the old number. A row's own numbers first, its key last.
-- Returns what changed: [{"table", "key", "column", "old", "new"}].
create function public.zizo_take_new_numbers(p_org uuid, p_taken jsonb) returns jsonb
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

revoke all on function public.zizo_numbers_taken(uuid, jsonb), public.zizo_numbered_rows(),
  public.zizo_number_follows(uuid, text, text, text, text), public.zizo_take_new_numbers(uuid, jsonb)
  from public, anon, authenticated;
grant execute on function public.zizo_numbers_taken(uuid, jsonb), public.zizo_numbered_rows(),
  public.zizo_number_follows(uuid, text, text, text, text), public.zizo_take_new_numbers(uuid, jsonb)
  to service_role;
