-- A visit's money holds on every road a caller has: a payment or write-off
-- row is checked against what the visit still owes under the visit's row
-- lock, a negative row only takes back a named row of the same visit, at most
-- its amount and once, a write-off of the clinic's approval threshold or more
-- needs a second person of the clinic, and the visit's and the person's money
-- caches follow the rows: the database writes them, and a caller can set them
-- to nothing the rows do not say. The money functions keep their own checks
-- and refusal texts in front of these.

-- What a visit's payment rows say against its net: the sum (rounded), the
-- status and the method. Reversals count in the sum but have no say in the
-- method.
create function public.visit_payment_state(p_visit bigint, p_net numeric,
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
   where vp.patient_id = p_visit;
  p_net := coalesce(p_net, 0);
  paid := round(v_paid, 2);
  status := case when p_net <= 0 or v_paid >= p_net - 0.005 then 'paid'
                 when v_paid > 0.005 then 'partial'
                 else 'unpaid' end;
  method := case v_methods when 0 then 'cash' when 1 then v_method else 'split' end;
end
$$;

-- What a visit's write-offs and reinstatements add up to, rounded.
create function public.visit_written_off(p_visit bigint) returns numeric
language sql stable
set search_path to 'public'
as $$
  select round(coalesce(sum(w.amount), 0), 2) from public.write_offs w where w.patient_id = p_visit
$$;

-- What a person owes over all visits, never below zero per visit, rounded;
-- under half a kobo is nothing.
create function public.person_owes(p_profile_id bigint) returns numeric
language sql stable
set search_path to 'public'
as $$
  select round(case when v.owed < 0.005 then 0 else v.owed end, 2)
    from (select coalesce(sum(greatest(coalesce(p.net_amount, 0) - coalesce(p.paid_amount, 0)
                                       - coalesce(p.written_off_amount, 0), 0)), 0) as owed
            from public.patients p
           where p.patient_profile_id = p_profile_id) v
$$;

create or replace function public.refresh_profile_outstanding(p_profile_id bigint) returns numeric
language plpgsql
set search_path to 'public'
as $$
declare
  v_owed numeric;
begin
  if p_profile_id is null then
    return 0;
  end if;
  -- FOR NO KEY UPDATE: the key-share locks of the foreign-key checks of rows
  -- naming the person, taken by each caller already, never wait for it.
  perform 1 from public.patient_profiles pp where pp.id = p_profile_id for no key update;
  v_owed := public.person_owes(p_profile_id);
  update public.patient_profiles set outstanding_balance = v_owed, updated_at = now() where id = p_profile_id;
  return v_owed;
end
$$;

create or replace function public.refresh_visit_payment_cache(p_patient_id bigint) returns jsonb
language plpgsql
set search_path to 'public'
as $$
declare
  v_net numeric;
  v_profile bigint;
  v_written numeric;
  v_state record;
begin
  select coalesce(p.net_amount, 0), p.patient_profile_id, coalesce(p.written_off_amount, 0)
    into v_net, v_profile, v_written
    from public.patients p where p.id = p_patient_id
     for no key update;
  if not found then
    raise exception 'VISIT_NOT_FOUND';
  end if;
  v_state := public.visit_payment_state(p_patient_id, v_net);
  update public.patients
     set paid_amount = v_state.paid, payment_status = v_state.status, payment_method = v_state.method,
         updated_at = now()
   where id = p_patient_id;
  perform public.refresh_profile_outstanding(v_profile);
  return jsonb_build_object('paid_amount', v_state.paid, 'payment_status', v_state.status,
                            'payment_method', v_state.method, 'net_amount', v_net,
                            'outstanding', greatest(round(v_net - v_state.paid - v_written, 2), 0));
end
$$;

create or replace function public.refresh_visit_outstanding(p_patient_id bigint) returns jsonb
language plpgsql
set search_path to 'public'
as $$
declare
  v_net numeric;
  v_paid numeric;
  v_profile bigint;
  v_written numeric;
  v_owed numeric;
begin
  select coalesce(p.net_amount, 0), coalesce(p.paid_amount, 0), p.patient_profile_id
    into v_net, v_paid, v_profile
    from public.patients p where p.id = p_patient_id
     for no key update;
  if not found then
    raise exception 'VISIT_NOT_FOUND';
  end if;
  v_written := public.visit_written_off(p_patient_id);
  update public.patients set written_off_amount = v_written, updated_at = now() where id = p_patient_id;
  v_owed := public.refresh_profile_outstanding(v_profile);
  return jsonb_build_object('written_off_amount', v_written,
                            'outstanding', greatest(round(v_net - v_paid - v_written, 2), 0),
                            'profile_outstanding', v_owed);
end
$$;

-- Before each payment row a caller writes, under the visit's lock (which the
-- write-offs share): a tender fits what is still owing, a wallet tender
-- records its own debit of the wallet, and a negative row takes back a
-- payment of the same visit, at most its amount, once. A row of another
-- clinic is left to the row policy, which refuses it.
--
-- Money writers of one visit take its row FOR NO KEY UPDATE, here and in the
-- refreshes: they wait for each other, but never for the key-share locks that
-- the foreign-key checks of rows naming the visit hold, so two writers that
-- have each inserted such a row do not wait on each other for good.
create function public.visit_payments_rules() returns trigger
language plpgsql
set search_path to 'public'
as $$
declare
  v_net numeric;
  v_paid numeric;
  v_written numeric;
  v_named public.visit_payments;
begin
  if not public.runs_as_caller() or new.organization_id is distinct from public.get_my_org_id() then
    return new;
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
  if new.amount > 0 then
    select coalesce(sum(vp.amount), 0) into v_paid from public.visit_payments vp where vp.patient_id = new.patient_id;
    select coalesce(sum(w.amount), 0) into v_written from public.write_offs w where w.patient_id = new.patient_id;
    if v_paid + v_written + new.amount > v_net + 0.005 then
      raise exception using message = 'OVERPAYMENT:'
        || jsonb_build_object('outstanding', greatest(v_net - v_paid - v_written, 0), 'attempted', new.amount,
                              'written_off', v_written)::text;
    end if;
    if new.method = 'wallet'
       and (not exists (select 1
                          from public.billing_ledger_transactions l
                         where l.id = new.ledger_transaction_id and l.organization_id = new.organization_id
                           and l.billing_account_id = new.billing_account_id and l.patient_id = new.patient_id
                           and l.amount = -new.amount)
            or exists (select 1 from public.visit_payments vp where vp.ledger_transaction_id = new.ledger_transaction_id))
    then
      raise exception 'WALLET_TENDER_UNDEBITED: a wallet tender names the ledger entry of its own debit of the wallet';
    end if;
  elsif new.amount < 0 then
    select * into v_named
      from public.visit_payments vp
     where vp.id = new.reverses_id and vp.patient_id = new.patient_id and vp.organization_id = new.organization_id;
    if not found or v_named.amount <= 0 then
      raise exception 'UNNAMED_REVERSAL: a negative payment takes back a payment of its visit, named in reverses_id';
    end if;
    if -new.amount > v_named.amount then
      raise exception 'OVER_REVERSAL: a reversal takes back at most the payment it names';
    end if;
    if exists (select 1 from public.visit_payments vp where vp.reverses_id = new.reverses_id) then
      raise exception 'ALREADY_REVERSED: that payment has been taken back already';
    end if;
  end if;
  return new;
end
$$;

-- Before each write-off a caller writes, under the visit's lock: what is
-- written off fits what is still owing, needs an approver of the clinic
-- other than the writer from the clinic's approval threshold up, and a
-- negative row puts back a write-off of the same visit, at most its amount,
-- once.
create function public.write_offs_rules() returns trigger
language plpgsql
set search_path to 'public'
as $$
declare
  v_net numeric;
  v_paid numeric;
  v_written numeric;
  v_threshold numeric;
  v_named public.write_offs;
begin
  if not public.runs_as_caller() or new.organization_id is distinct from public.get_my_org_id() then
    return new;
  end if;
  -- What was paid is the visit's cache, as apply_write_off reads it.
  select coalesce(p.net_amount, 0), coalesce(p.paid_amount, 0) into v_net, v_paid
    from public.patients p
   where p.id = new.patient_id and p.organization_id = new.organization_id
     for no key update;
  if not found then
    return new;  -- no visit of the clinic: the foreign key refuses the row
  end if;
  if not public.is_money(new.amount) then
    raise exception 'INVALID_WRITE_OFF_AMOUNT';
  end if;
  if new.amount > 0 then
    select coalesce(sum(w.amount), 0) into v_written from public.write_offs w where w.patient_id = new.patient_id;
    if v_paid + v_written + new.amount > v_net + 0.005 then
      raise exception using message = 'OVER_WRITE_OFF:'
        || jsonb_build_object('outstanding', greatest(v_net - v_paid - v_written, 0), 'attempted', new.amount)::text;
    end if;
    select o.write_off_approval_threshold into v_threshold
      from public.organizations o where o.id = new.organization_id;
    if v_threshold is not null and round(new.amount * 100) >= round(v_threshold * 100)
       and not exists (select 1
                         from public.profiles a
                        where a.id = new.approved_by_profile_id and a.organization_id = new.organization_id
                          and a.id is distinct from auth.uid()) then
      raise exception 'WRITE_OFF_NEEDS_APPROVAL: from the clinic''s approval threshold up, a second person of the clinic approves a write-off';
    end if;
  elsif new.amount < 0 then
    select * into v_named
      from public.write_offs w
     where w.id = new.reverses_id and w.patient_id = new.patient_id and w.organization_id = new.organization_id;
    if not found or v_named.amount <= 0 then
      raise exception 'UNNAMED_REINSTATEMENT: a negative write-off puts back a write-off of its visit, named in reverses_id';
    end if;
    if -new.amount > v_named.amount then
      raise exception 'OVER_REINSTATEMENT: a reinstatement puts back at most the write-off it names';
    end if;
    if exists (select 1 from public.write_offs w where w.reverses_id = new.reverses_id) then
      raise exception 'ALREADY_REINSTATED: that write-off has been put back already';
    end if;
  end if;
  return new;
end
$$;

-- After the rows of one statement, each visit they name gets its caches
-- rewritten from its rows, visits in id order so that two statements lock
-- them in the same order. An amount is written as short as it reads (500, not
-- 500.00), as the desk writes it into a new visit, and a cache that already
-- says what the rows say is left as it is.
create function public.visit_money_caches_follow() returns trigger
language plpgsql
set search_path to 'public'
as $$
declare
  v_visit bigint;
  v_net numeric;
  v_profile bigint;
  v_state record;
  v_written numeric;
begin
  if not public.runs_for_request() then
    return null;
  end if;
  for v_visit in select distinct a.patient_id from added a order by a.patient_id loop
    select coalesce(p.net_amount, 0), p.patient_profile_id into v_net, v_profile
      from public.patients p where p.id = v_visit
       for no key update;
    if tg_table_name = 'visit_payments' then
      v_state := public.visit_payment_state(v_visit, v_net);
      update public.patients
         set paid_amount = pg_catalog.trim_scale(v_state.paid), payment_status = v_state.status,
             payment_method = v_state.method, updated_at = now()
       where id = v_visit
         and (paid_amount, payment_status, payment_method) is distinct from (v_state.paid, v_state.status, v_state.method);
    else
      v_written := public.visit_written_off(v_visit);
      update public.patients set written_off_amount = pg_catalog.trim_scale(v_written), updated_at = now()
       where id = v_visit and written_off_amount is distinct from v_written;
    end if;
    perform public.refresh_profile_outstanding(v_profile);
  end loop;
  return null;
end
$$;

-- A caller's visit starts with nothing paid or written off (no row names it
-- yet) and the rows move its caches from there; its bill is set when it is
-- registered. A caller may write a cache only as the rows say it.
create function public.patients_money_guard() returns trigger
language plpgsql
set search_path to 'public'
as $$
declare
  v_state record;
begin
  if not public.runs_as_caller() then
    return new;
  end if;
  if tg_op = 'INSERT' then
    if not (public.is_money(coalesce(new.total_amount, 0), 0) and public.is_money(coalesce(new.net_amount, 0), 0)
            and public.is_money(coalesce(new.discount_amount, 0), 0)) then
      raise exception 'INVALID_VISIT_AMOUNT';
    end if;
    new.paid_amount := 0;
    new.written_off_amount := 0;
    new.payment_status := case when coalesce(new.net_amount, 0) <= 0 then 'paid' else 'unpaid' end;
    return new;
  end if;
  if (new.total_amount, new.discount_type, new.discount_value, new.discount_amount, new.net_amount)
     is distinct from
     (old.total_amount, old.discount_type, old.discount_value, old.discount_amount, old.net_amount) then
    raise exception 'VISIT_BILL_FIXED: a visit''s bill is set when it is registered';
  end if;
  if (new.paid_amount, new.payment_status, new.payment_method)
     is distinct from (old.paid_amount, old.payment_status, old.payment_method) then
    v_state := public.visit_payment_state(new.id, new.net_amount);
    if (new.paid_amount, new.payment_status, new.payment_method)
       is distinct from (v_state.paid, v_state.status, v_state.method) then
      raise exception 'VISIT_MONEY_FROM_ROWS: a visit''s payment caches are what its payment rows say';
    end if;
  end if;
  if new.written_off_amount is distinct from old.written_off_amount
     and new.written_off_amount is distinct from public.visit_written_off(new.id) then
    raise exception 'VISIT_MONEY_FROM_ROWS: a visit''s written-off amount is what its write-offs say';
  end if;
  return new;
end
$$;

-- The same for what a person owes: nothing when they are new (no visit names
-- them yet), and then what their visits add up to.
create function public.patient_profiles_debt_guard() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if not public.runs_as_caller() then
    return new;
  end if;
  if tg_op = 'INSERT' then
    new.outstanding_balance := 0;
  elsif new.outstanding_balance is distinct from old.outstanding_balance
        and new.outstanding_balance is distinct from public.person_owes(new.id) then
    raise exception 'PERSON_DEBT_FROM_VISITS: what a person owes is what their visits add up to';
  end if;
  return new;
end
$$;

create trigger visit_payments_rules before insert on public.visit_payments
  for each row execute function public.visit_payments_rules();
create trigger visit_payments_caches_follow after insert on public.visit_payments
  referencing new table as added
  for each statement execute function public.visit_money_caches_follow();
create trigger write_offs_rules before insert on public.write_offs
  for each row execute function public.write_offs_rules();
create trigger write_offs_caches_follow after insert on public.write_offs
  referencing new table as added
  for each statement execute function public.visit_money_caches_follow();
create trigger patients_money_guard before insert or update on public.patients
  for each row execute function public.patients_money_guard();
create trigger patient_profiles_debt_guard before insert or update of outstanding_balance on public.patient_profiles
  for each row execute function public.patient_profiles_debt_guard();

-- The rule triggers run with the caller's rights, and so the helpers they
-- call.
grant execute on function public.visit_payment_state(bigint, numeric), public.visit_written_off(bigint),
  public.person_owes(bigint), public.visit_payments_rules(), public.write_offs_rules(),
  public.visit_money_caches_follow(), public.patients_money_guard(), public.patient_profiles_debt_guard()
  to anon, authenticated, service_role;
