-- Money kept apart for follow-up (sql/changes/0522) is given back or
-- recovered at the desk, and what does so stands apart with it: a row naming
-- a payment kept apart in reverses_id is kept apart too, on every road and
-- whatever its writer said of it. It counts in its day's cash-up (which
-- reads every payment of its window) and in none of its visit's figures, so
-- the visit keeps the one settlement that stands. Before, a member's refund
-- of such a payment was refused (nothing of its visit's to take back) and the
-- cash-up stayed over by it for good, while a PC's refund of it was pushed as
-- the visit's own and left the visit owing what it had paid.
--
-- A row gives back or recovers the money of the row it names, of the
-- opposite sign, at most that much, once, at the drawer (never by a wallet).

-- Why a row naming money kept apart stands apart: one text on every side, so
-- that each database works out the same row from what it was sent.
create or replace function public.kept_apart_with_its_payment() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if public.takes_the_clouds_rows() then
    return new;
  end if;
  if exists (select from public.visit_payments k
              where k.id = new.reverses_id and k.patient_id = new.patient_id
                and k.organization_id = new.organization_id and k.follow_up is not null and k.id <> new.id) then
    new.follow_up := 'Gives back or recovers money kept apart for follow-up, and stands apart with it';
  end if;
  return new;
end
$$;

-- Before the rules (their names' order), so that they meet the row as it
-- stands; a row that names nothing calls nothing.
create or replace trigger visit_payments_kept_apart_with_its_payment
  before insert or update of reverses_id, follow_up on public.visit_payments
  for each row when (new.reverses_id is not null)
  execute function public.kept_apart_with_its_payment();
alter table public.visit_payments enable always trigger visit_payments_kept_apart_with_its_payment;

-- As in sql/changes/0522, with the rows that give back or recover money kept
-- apart.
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
  if new.reverses_id is not null then
    -- The visit's lock first, as every other row of it takes it.
    perform 1 from public.patients p
      where p.id = new.patient_id and p.organization_id = new.organization_id
        for no key update;
    select * into v_named
      from public.visit_payments vp
     where vp.id = new.reverses_id and vp.patient_id = new.patient_id and vp.organization_id = new.organization_id
       and vp.follow_up is not null;
    if found then
      if not public.is_money(new.amount) or abs(new.amount) < 0.01 then
        raise exception 'INVALID_PAYMENT_AMOUNT: a payment takes or gives back one kobo at least';
      end if;
      if new.method = 'wallet' then
        raise exception 'PAYMENT_KEPT_APART: money kept apart is given back or recovered at the drawer, not by a wallet';
      end if;
      if pg_catalog.sign(new.amount) = pg_catalog.sign(v_named.amount) then
        raise exception 'UNNAMED_REVERSAL: money kept apart is given back or recovered by a row of the opposite sign';
      end if;
      if abs(new.amount) > abs(v_named.amount) then
        raise exception 'OVER_REVERSAL: a row gives back or recovers at most the money kept apart it names';
      end if;
      if exists (select 1 from public.visit_payments vp
                  where vp.reverses_id = new.reverses_id and vp.follow_up is not null and vp.id <> new.id) then
        raise exception 'ALREADY_REVERSED: that money kept apart has been given back or recovered already';
      end if;
      return new;
    end if;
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

-- As in sql/changes/0522; the rows that give back or recover money kept
-- apart are no part of what the visit is paid.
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
  select coalesce(p.net_amount, 0), p.organization_id into v_net, v_org
    from public.patients p where p.id = v_visit for update;
  if not found then
    raise exception 'VISIT_NOT_FOUND';
  end if;
  select coalesce(sum((e ->> 'amount')::numeric), 0) into v_adding
    from pg_catalog.jsonb_array_elements(public.json_row_list(p_payments)) e
   where not exists (select from public.visit_payments k
                      where k.id = public.uuid_or_null(e ->> 'reverses_id') and k.patient_id = v_visit
                        and k.organization_id = v_org and k.follow_up is not null);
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

grant execute on function public.kept_apart_with_its_payment() to anon, authenticated, service_role;

-- Rows stored before that named money kept apart stand apart with it, and
-- their visits' figures leave them out, as the cloud's own change that every
-- PC works out the same from its own rows: apart from the change, once the
-- trigger above holds for every write, so that the payments' writes do not
-- wait for it.
select public.zizo_put_after($apart$
do $$
declare
  v_rows jsonb;
begin
  perform pg_catalog.set_config('zizo.origin', 'cloud', true);
  with moved as (
    update public.visit_payments r
       set follow_up = 'Gives back or recovers money kept apart for follow-up, and stands apart with it'
      from public.visit_payments k
     where k.id = r.reverses_id and k.patient_id = r.patient_id and k.organization_id = r.organization_id
       and k.follow_up is not null and r.follow_up is null and k.id <> r.id
    returning r.id
  )
  select pg_catalog.jsonb_build_object('public.visit_payments', pg_catalog.jsonb_agg(m.id)) into v_rows
    from moved m having count(*) > 0;
  if v_rows is not null then
    perform public.zizo_sync_money_follows(v_rows, '{}'::jsonb, null);
    raise warning '% stored payments named money kept apart for follow-up: they now stand apart with it',
      pg_catalog.jsonb_array_length(v_rows -> 'public.visit_payments');
  end if;
end
$$;
$apart$);
