-- Money that crossed a drawer (a card terminal, a transfer) is never taken
-- back by the books alone. When two sites cut off from each other both take
-- back one payment, or both settle one balance, the cloud refuses the one
-- that reaches it second as done elsewhere (sql/changes/0482, 0523). A wallet
-- row is then taken back at its PC, since nothing left the clinic; but cash
-- given to a patient or taken from one has left or entered a drawer, and
-- deleting its row would leave the day's cash-up short of what the drawer
-- holds and the desk none the wiser. Such a row stands instead, kept apart
-- for the clinic to follow up: follow_up says why. It counts in the cash-up
-- (the reconciliation reads every payment of its window) but moves none of
-- its visit's figures, and no rule counts it as the visit's payment or
-- reversal: the visit shows one settlement, the row the money to give back
-- or to recover.
--
-- Only the sync keeps a row apart (the PC that took the money, when the cloud
-- refuses it); a caller can neither write a row apart nor change why.

alter table public.visit_payments add column if not exists follow_up text;

-- As in sql/changes/0490, without the rows kept apart.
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
   where vp.patient_id = p_visit and vp.follow_up is null
     and vp.organization_id = (select v.organization_id from public.patients v where v.id = p_visit);
  select m.paid, m.status, m.method into paid, status, method
    from public.visit_payment_of(v_paid, v_methods, v_method, p_net) m;
end
$$;

-- As in sql/changes/0400, without the reversals kept apart.
create or replace function public.ledger_entry_pays_a_visit(p_entry public.billing_ledger_transactions) returns boolean
language sql stable
set search_path to 'public'
as $$
  select exists (select 1
                   from public.visit_payments vp
                  where vp.patient_id = p_entry.patient_id and vp.ledger_transaction_id = p_entry.id
                    and vp.follow_up is null
                    and vp.amount + coalesce((select sum(r.amount)
                                                from public.visit_payments r
                                               where r.patient_id = vp.patient_id and r.reverses_id = vp.id
                                                 and r.follow_up is null), 0) > 0)
$$;

-- As in sql/changes/0490, without the rows kept apart.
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
    from public.visit_payments vp
   where vp.patient_id = v_visit and vp.organization_id = v_org and vp.follow_up is null;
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

-- As in sql/changes/0400, without the rows kept apart, which a caller may not
-- write.
create or replace function public.visit_payments_rules() returns trigger
language plpgsql
set search_path to 'public'
as $$
declare
  v_net numeric;
  v_paid numeric;
  v_written numeric;
  v_named public.visit_payments;
  v_debit public.billing_ledger_transactions;
begin
  if not public.runs_as_caller() or new.organization_id is distinct from public.get_my_org_id() then
    return new;
  end if;
  if new.follow_up is not null then
    raise exception 'PAYMENT_KEPT_APART: only the sync keeps a payment apart for follow-up';
  end if;
  select coalesce(p.net_amount, 0) into v_net
    from public.patients p
   where p.id = new.patient_id and p.organization_id = new.organization_id
     for no key update;
  if not found then
    return new;  -- no visit of the clinic: the foreign key refuses the row
  end if;
  if not public.is_money(new.amount) then
    raise exception 'INVALID_PAYMENT_AMOUNT';
  end if;
  if abs(new.amount) < 0.01 then
    raise exception 'INVALID_PAYMENT_AMOUNT: a payment takes or gives back one kobo at least';
  end if;
  if new.amount > 0 then
    select coalesce(sum(vp.amount), 0) into v_paid
      from public.visit_payments vp where vp.patient_id = new.patient_id and vp.follow_up is null;
    select coalesce(sum(w.amount), 0) into v_written from public.write_offs w where w.patient_id = new.patient_id;
    if v_paid + v_written + new.amount > v_net + 0.005 then
      raise exception using message = 'OVERPAYMENT:'
        || jsonb_build_object('outstanding', greatest(v_net - v_paid - v_written, 0), 'attempted', new.amount,
                              'written_off', v_written)::text;
    end if;
    if new.method = 'wallet' then
      perform 1 from public.billing_accounts b
        where b.id = new.billing_account_id and b.organization_id = new.organization_id
          for no key update;
      select * into v_debit
        from public.billing_ledger_transactions l
       where l.id = new.ledger_transaction_id and l.organization_id = new.organization_id
         and l.billing_account_id = new.billing_account_id and l.patient_id = new.patient_id
         and l.amount = -new.amount;
      if not found
         or exists (select 1 from public.visit_payments vp
                     where vp.patient_id = new.patient_id and vp.ledger_transaction_id = new.ledger_transaction_id)
         or public.ledger_entry_reversed(v_debit)
         or public.ledger_entry_paid_a_charge(v_debit) then
        raise exception 'WALLET_TENDER_UNDEBITED: a wallet tender names a standing debit of its own wallet, written for its visit, that pays nothing else';
      end if;
    end if;
  else
    select * into v_named
      from public.visit_payments vp
     where vp.id = new.reverses_id and vp.patient_id = new.patient_id and vp.organization_id = new.organization_id
       and vp.follow_up is null;
    if not found or v_named.amount <= 0 then
      raise exception 'UNNAMED_REVERSAL: a negative payment takes back a payment of its visit, named in reverses_id';
    end if;
    if -new.amount > v_named.amount then
      raise exception 'OVER_REVERSAL: a reversal takes back at most the payment it names';
    end if;
    if exists (select 1 from public.visit_payments vp where vp.reverses_id = new.reverses_id and vp.follow_up is null) then
      raise exception 'ALREADY_REVERSED: that payment has been taken back already';
    end if;
  end if;
  return new;
end
$$;

-- Why a payment stands apart is the sync's to say, not a caller's.
create or replace function public.visit_payments_follow_up_kept() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if public.runs_as_caller() and new.follow_up is distinct from old.follow_up then
    raise exception 'PAYMENT_KEPT_APART: only the sync keeps a payment apart for follow-up';
  end if;
  return new;
end
$$;

create or replace trigger visit_payments_follow_up_kept before update of follow_up on public.visit_payments
  for each row execute function public.visit_payments_follow_up_kept();

-- As in sql/changes/0490, without the payments kept apart.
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
                        where vp.patient_id = any(v_visits) and vp.follow_up is null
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

grant execute on function public.visit_payments_follow_up_kept() to anon, authenticated, service_role;
