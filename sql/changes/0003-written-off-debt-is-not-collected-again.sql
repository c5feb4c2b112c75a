-- What a visit owes is its net less what was paid and what was written off:
-- a debt written off is not collected again, and the cache says so.

create or replace function public.refresh_visit_payment_cache(p_patient_id bigint) returns jsonb
language plpgsql
set search_path to 'public'
as $$
declare
  v_net numeric;
  v_profile bigint;
  v_written numeric;
  v_paid numeric;
  v_methods bigint;
  v_method text;
  v_status text;
begin
  select coalesce(p.net_amount, 0), p.patient_profile_id, coalesce(p.written_off_amount, 0)
    into v_net, v_profile, v_written
    from public.patients p where p.id = p_patient_id
     for update;
  if not found then
    raise exception 'VISIT_NOT_FOUND';
  end if;
  select coalesce(sum(vp.amount), 0),
         count(distinct vp.method) filter (where vp.amount > 0),
         min(vp.method) filter (where vp.amount > 0)
    into v_paid, v_methods, v_method
    from public.visit_payments vp
   where vp.patient_id = p_patient_id;
  v_status := case when v_net <= 0 or v_paid >= v_net - 0.005 then 'paid'
                   when v_paid > 0.005 then 'partial'
                   else 'unpaid' end;
  v_method := case v_methods when 0 then 'cash' when 1 then v_method else 'split' end;
  update public.patients
     set paid_amount = round(v_paid, 2), payment_status = v_status, payment_method = v_method, updated_at = now()
   where id = p_patient_id;
  perform public.refresh_profile_outstanding(v_profile);
  return jsonb_build_object('paid_amount', round(v_paid, 2), 'payment_status', v_status,
                            'payment_method', v_method, 'net_amount', v_net,
                            'outstanding', greatest(round(v_net - v_paid - v_written, 2), 0));
end
$$;

create or replace function public.apply_visit_payments(p_payments jsonb) returns jsonb
language plpgsql
set search_path to 'public'
as $$
declare
  v_visit bigint := public.visit_of_rows(p_payments, 'NO_PAYMENTS');
  v_net numeric;
  v_paid numeric;
  v_written numeric;
  v_adding numeric;
begin
  if not public.rows_hold_money(p_payments, 'amount') then
    raise exception 'INVALID_PAYMENT_AMOUNT';
  end if;
  v_adding := public.amount_of_rows(p_payments);
  select coalesce(p.net_amount, 0) into v_net from public.patients p where p.id = v_visit for update;
  if not found then
    raise exception 'VISIT_NOT_FOUND';
  end if;
  select coalesce(sum(vp.amount), 0) into v_paid from public.visit_payments vp where vp.patient_id = v_visit;
  select coalesce(sum(w.amount), 0) into v_written from public.write_offs w where w.patient_id = v_visit;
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
