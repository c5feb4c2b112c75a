-- A visit's figures count the payments and write-offs of the visit's own
-- clinic, and a person's debt the visits of the person's own clinic. The sync
-- writes rows in replica mode, past the keys that hold a row to the visits
-- and persons of its clinic, so a stored row may name another clinic's visit
-- or person. A caller's reads never see it (the row policies hold both sides
-- to the caller's clinic), but the service role reads past the policies: the
-- sync's recount, the payment and write-off functions a service token calls,
-- the caches' triggers it fires. So each reader that counts a parent's rows by
-- the parent's id alone counts only those of the parent's clinic, and such a
-- row moves none of that clinic's figures.

-- As in sql/changes/0463, of the visit's clinic.
create or replace function public.visit_payment_state(p_visit bigint, p_net numeric,
                                                      out paid numeric, out status text, out method text)
language plpgsql stable
set search_path to 'public'
as $$
declare
  v_paid numeric;
  v_methods bigint;
  v_method text;
begin
  select coalesce(sum(vp.amount), 0),
         count(distinct vp.method) filter (where vp.amount > 0),
         min(vp.method) filter (where vp.amount > 0)
    into v_paid, v_methods, v_method
    from public.visit_payments vp
   where vp.patient_id = p_visit
     and vp.organization_id = (select v.organization_id from public.patients v where v.id = p_visit);
  select m.paid, m.status, m.method into paid, status, method
    from public.visit_payment_of(v_paid, v_methods, v_method, p_net) m;
end
$$;

-- As in sql/changes/0110, of the visit's clinic.
create or replace function public.visit_written_off(p_visit bigint) returns numeric
language sql stable
set search_path to 'public'
as $$
  select round(coalesce(sum(w.amount), 0), 2)
    from public.write_offs w
   where w.patient_id = p_visit
     and w.organization_id = (select v.organization_id from public.patients v where v.id = p_visit)
$$;

-- As in sql/changes/0110, over the visits of the person's clinic.
create or replace function public.person_owes(p_profile_id bigint) returns numeric
language sql stable
set search_path to 'public'
as $$
  select round(case when v.owed < 0.005 then 0 else v.owed end, 2)
    from (select coalesce(sum(greatest(coalesce(p.net_amount, 0) - coalesce(p.paid_amount, 0)
                                       - coalesce(p.written_off_amount, 0), 0)), 0) as owed
            from public.patients p
           where p.patient_profile_id = p_profile_id
             and p.organization_id = (select pp.organization_id from public.patient_profiles pp
                                       where pp.id = p_profile_id)) v
$$;

-- As in sql/changes/0003: what the visit owes counts its own clinic's rows.
create or replace function public.apply_visit_payments(p_payments jsonb) returns jsonb
language plpgsql
set search_path to 'public'
as $$
declare
  v_visit bigint := public.visit_of_rows(p_payments, 'NO_PAYMENTS');
  v_org uuid;
  v_net numeric;
  v_paid numeric;
  v_written numeric;
  v_adding numeric;
begin
  if not public.rows_hold_money(p_payments, 'amount') then
    raise exception 'INVALID_PAYMENT_AMOUNT';
  end if;
  v_adding := public.amount_of_rows(p_payments);
  select coalesce(p.net_amount, 0), p.organization_id into v_net, v_org
    from public.patients p where p.id = v_visit for update;
  if not found then
    raise exception 'VISIT_NOT_FOUND';
  end if;
  select coalesce(sum(vp.amount), 0) into v_paid
    from public.visit_payments vp where vp.patient_id = v_visit and vp.organization_id = v_org;
  select coalesce(sum(w.amount), 0) into v_written
    from public.write_offs w where w.patient_id = v_visit and w.organization_id = v_org;
  if v_adding > 0 and v_paid + v_written + v_adding > v_net + 0.005 then
    raise exception using message = 'OVERPAYMENT:'
      || jsonb_build_object('outstanding', greatest(v_net - v_paid - v_written, 0), 'attempted', v_adding,
                            'written_off', v_written)::text;
  end if;
  if not public.insert_json_rows('public.visit_payments', p_payments) then
    raise exception 'EMPTY_PAYMENT_ROW';
  end if;
  return public.refresh_visit_payment_cache(v_visit);
end
$$;

-- As in the schema: what the visit owes counts its own clinic's write-offs.
create or replace function public.apply_write_off(p_rows jsonb) returns jsonb
language plpgsql
set search_path to 'public'
as $$
declare
  v_visit bigint := public.visit_of_rows(p_rows, 'NO_WRITE_OFFS');
  v_org uuid;
  v_net numeric;
  v_paid numeric;
  v_written numeric;
  v_adding numeric;
begin
  if not public.rows_hold_money(p_rows, 'amount') then
    raise exception 'INVALID_WRITE_OFF_AMOUNT';
  end if;
  v_adding := public.amount_of_rows(p_rows);
  select coalesce(p.net_amount, 0), coalesce(p.paid_amount, 0), p.organization_id into v_net, v_paid, v_org
    from public.patients p where p.id = v_visit
     for update;
  if not found then
    raise exception 'VISIT_NOT_FOUND';
  end if;
  select coalesce(sum(w.amount), 0) into v_written
    from public.write_offs w where w.patient_id = v_visit and w.organization_id = v_org;
  if v_adding > 0 and v_paid + v_written + v_adding > v_net + 0.005 then
    raise exception using message = 'OVER_WRITE_OFF:'
      || jsonb_build_object('outstanding', greatest(v_net - v_paid - v_written, 0), 'attempted', v_adding)::text;
  end if;
  if not public.insert_json_rows('public.write_offs', p_rows) then
    raise exception 'EMPTY_WRITE_OFF_ROW';
  end if;
  return public.refresh_visit_outstanding(v_visit);
end
$$;

-- As in sql/changes/0463, of a visit's own clinic's payments and write-offs;
-- the write-offs added up in the same statement, as visit_written_off adds
-- them, rather than asked of it for each visit.
create or replace function public.zizo_sync_money_follows(p_rows jsonb, p_before jsonb, p_clinic uuid) returns void
language plpgsql
set search_path to 'public'
as $$
declare
  v_now jsonb := public.zizo_sync_money_parents(p_rows, p_clinic);
  v_visits bigint[];
  v_wallets uuid[];
  v_persons bigint[];
begin
  v_visits := array(select distinct k::bigint
                      from jsonb_array_elements_text((v_now -> 'visits') || coalesce(p_before -> 'visits', '[]')) k
                     order by 1);
  v_wallets := array(select distinct k::uuid
                       from jsonb_array_elements_text((v_now -> 'wallets') || coalesce(p_before -> 'wallets', '[]')) k
                      order by 1);
  v_persons := array(select distinct k::bigint
                       from jsonb_array_elements_text((v_now -> 'persons') || coalesce(p_before -> 'persons', '[]')) k
                      order by 1);

  perform 1 from public.patients p where p.id = any(v_visits) order by p.id for no key update;
  update public.patients p
     set paid_amount = pg_catalog.trim_scale(s.paid), payment_status = s.status, payment_method = s.method,
         written_off_amount = pg_catalog.trim_scale(s.written), updated_at = now()
    from (select v.id, m.paid, m.status, m.method, round(coalesce(wo.written, 0), 2) as written
            from public.patients v
            left join (select vp.patient_id, vp.organization_id, sum(vp.amount) as paid,
                              count(distinct vp.method) filter (where vp.amount > 0) as methods,
                              min(vp.method) filter (where vp.amount > 0) as method
                         from public.visit_payments vp
                        where vp.patient_id = any(v_visits)
                        group by vp.patient_id, vp.organization_id) pay
              on pay.patient_id = v.id and pay.organization_id = v.organization_id
            left join (select w.patient_id, w.organization_id, sum(w.amount) as written
                         from public.write_offs w
                        where w.patient_id = any(v_visits)
                        group by w.patient_id, w.organization_id) wo
              on wo.patient_id = v.id and wo.organization_id = v.organization_id
           cross join lateral public.visit_payment_of(coalesce(pay.paid, 0), coalesce(pay.methods, 0), pay.method,
                                                      v.net_amount) m
           where v.id = any(v_visits)) s
   where p.id = s.id
     and (p.paid_amount, p.payment_status, p.payment_method, p.written_off_amount)
         is distinct from (s.paid, s.status, s.method, s.written);

  perform 1 from public.billing_accounts b where b.id = any(v_wallets) order by b.id for no key update;
  update public.billing_accounts b
     set balance = s.total, updated_at = now()
    from (select w.id, coalesce(sum(l.amount), 0) as total
            from public.billing_accounts w
            left join public.billing_ledger_transactions l
              on l.billing_account_id = w.id and l.organization_id = w.organization_id
           where w.id = any(v_wallets)
           group by w.id) s
   where b.id = s.id and b.balance is distinct from s.total;

  perform 1 from public.patient_profiles pp where pp.id = any(v_persons) order by pp.id for no key update;
  update public.patient_profiles pp
     set outstanding_balance = s.owed, updated_at = now()
    from (select x.id, public.person_owes(x.id) as owed from unnest(v_persons) x(id)) s
   where pp.id = s.id and pp.outstanding_balance is distinct from s.owed;
end
$$;
