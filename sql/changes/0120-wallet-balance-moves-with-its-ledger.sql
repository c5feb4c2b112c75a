-- A wallet's balance moves only with its ledger: every entry a request
-- writes moves its wallet's balance by the entry's amount, under the wallet's
-- row lock, and a caller moves a balance no other way. The wallet functions
-- check what they are asked (a deposit adds, a debit takes, never below minus
-- the credit limit) and hand the balance change to the entries they write,
-- which must carry exactly the money the call names. A wallet opens empty; its
-- credit limit is set in range by set_wallet_credit_limit. Entries the owner
-- writes and those sync applies (replica mode) arrive with balances worked
-- out where they were made, so they move nothing here.

-- How far a wallet may run into debit: whole money from nothing to a
-- thousand million naira, the most a desk offers.
create function public.is_credit_limit(p_limit numeric) returns boolean
language sql immutable
as $$
  select coalesce(public.is_money(p_limit, 0) and p_limit <= 1000000000, false)
$$;

-- Whether ledger rows given as JSON all name the wallet and carry together
-- exactly the amount (none at all carry nothing).
create function public.ledger_rows_carry(p_rows jsonb, p_wallet uuid, p_amount numeric) returns boolean
language sql immutable
set search_path to 'public'
as $$
  select coalesce(bool_and(pg_catalog.jsonb_typeof(e) = 'object'
                           and coalesce(public.uuid_or_null(e ->> 'billing_account_id') = p_wallet, false)
                           and public.numeric_or_null(e ->> 'amount') is not null), true)
         and coalesce(sum(public.numeric_or_null(e ->> 'amount')), 0) = p_amount
    from pg_catalog.jsonb_array_elements(coalesce(public.json_row_list(p_rows), '[]'::jsonb)) e
$$;

-- After each entry a request writes: the wallet's balance takes the entry's
-- amount. A caller's debit stops at minus the credit limit. The wallet is
-- taken FOR NO KEY UPDATE, which the key-share lock of the entry's own
-- foreign-key check does not wait for: two requests writing entries of one
-- wallet wait for each other here, never each for the other's key share.
create function public.billing_ledger_moves_balance() returns trigger
language plpgsql
set search_path to 'public'
as $$
declare
  v_balance numeric;
  v_credit numeric;
  v_after numeric;
begin
  if not public.runs_for_request() then
    return null;
  end if;
  select coalesce(b.balance, 0), coalesce(b.credit_limit, 0) into v_balance, v_credit
    from public.billing_accounts b
   where b.id = new.billing_account_id and b.organization_id = new.organization_id
     for no key update;
  if not found then
    raise exception 'BILLING_ACCOUNT_NOT_FOUND';
  end if;
  v_after := v_balance + new.amount;
  if new.amount < 0 and v_after < -v_credit and public.runs_as_caller() then
    raise exception using message = 'INSUFFICIENT_FUNDS:'
      || jsonb_build_object('available', v_balance + v_credit)::text;
  end if;
  if not public.is_money(v_after) then
    raise exception 'BALANCE_OUT_OF_RANGE: the wallet''s balance would leave the money range';
  end if;
  update public.billing_accounts set balance = v_after, updated_at = now() where id = new.billing_account_id;
  return null;
end
$$;

-- A caller's wallet opens empty with a credit limit in range, and then its
-- balance moves only inside the ledger's trigger above (the one trigger of
-- the schema that writes a balance, so the only update a caller's statement
-- reaches from a trigger depth of two) and its credit limit only through
-- set_wallet_credit_limit. A ledger entry keeps its money and its wallet.
create function public.billing_accounts_money_guard() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if not public.runs_as_caller() then
    return new;
  end if;
  if tg_op = 'INSERT' then
    if coalesce(new.balance, 0) <> 0 then
      raise exception 'WALLET_BALANCE_FROM_LEDGER: a wallet opens empty; money comes in as ledger entries';
    end if;
    if not public.is_credit_limit(coalesce(new.credit_limit, 0)) then
      raise exception 'INVALID_CREDIT_LIMIT: a credit limit is from 0 to 1,000,000,000 naira';
    end if;
  else
    if new.balance is distinct from old.balance and pg_catalog.pg_trigger_depth() < 2 then
      raise exception 'WALLET_BALANCE_FROM_LEDGER: a wallet''s balance moves only with its ledger entries';
    end if;
    if new.credit_limit is distinct from old.credit_limit then
      raise exception 'WALLET_CREDIT_LIMIT: a wallet''s credit limit is set through set_wallet_credit_limit';
    end if;
  end if;
  return new;
end
$$;

create function public.billing_ledger_immutability() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if public.runs_as_caller()
     and (new.amount, new.billing_account_id, new.organization_id)
         is distinct from (old.amount, old.billing_account_id, old.organization_id) then
    raise exception 'LEDGER_IMMUTABLE: a ledger entry is corrected by a further entry, never by editing it';
  end if;
  return new;
end
$$;

-- Sets a wallet's credit limit for the service role or a member of its
-- clinic; false when there is no such wallet for the caller. Runs as the
-- owner, past the guard above, so it checks the caller itself.
create function public.set_wallet_credit_limit(p_account_id text, p_limit numeric) returns boolean
language plpgsql security definer
set search_path to 'public'
as $$
declare
  v_id uuid := public.uuid_or_null(p_account_id);
  v_org uuid;
begin
  if not public.is_credit_limit(p_limit) then
    raise exception 'INVALID_CREDIT_LIMIT: a credit limit is from 0 to 1,000,000,000 naira';
  end if;
  select b.organization_id into v_org from public.billing_accounts b where b.id = v_id;
  if not found or not public.caller_acts_for(v_org) then
    return false;
  end if;
  update public.billing_accounts set credit_limit = p_limit, updated_at = now() where id = v_id;
  return true;
end
$$;

-- Checks under the wallet's row lock that an amount (zero or more) can be
-- taken from it: down to minus its credit limit, no further. The refusal
-- carries what was available (and the wallet's name where the desk shows it)
-- as JSON after the code word. The caller's ledger entry then takes the
-- money, in the same transaction and under the same lock.
create or replace function public.debit_wallet(p_account_id text, p_amount numeric, p_at timestamptz,
                                               p_name_in_refusal boolean)
returns void
language plpgsql
set search_path to 'public'
as $$
declare
  v_id uuid := public.uuid_or_null(p_account_id);
  v_balance numeric;
  v_credit numeric;
  v_name text;
  v_available numeric;
begin
  if not public.is_money(p_amount, 0) then
    raise exception 'INVALID_DEBIT_AMOUNT: a debit takes zero or more from a wallet';
  end if;
  select coalesce(b.balance, 0), coalesce(b.credit_limit, 0), b.name into v_balance, v_credit, v_name
    from public.billing_accounts b where b.id = v_id
     for update;
  if not found then
    raise exception 'BILLING_ACCOUNT_NOT_FOUND';
  end if;
  v_available := v_balance + v_credit;
  if v_available < p_amount then
    raise exception using message = 'INSUFFICIENT_FUNDS:' || case
      when p_name_in_refusal then jsonb_build_object('available', v_available, 'name', v_name)
      else jsonb_build_object('available', v_available) end::text;
  end if;
  if not public.is_money(v_balance - p_amount) then
    raise exception 'BALANCE_OUT_OF_RANGE: the wallet''s balance would leave the money range';
  end if;
end
$$;

-- The deposit's entries carry the deposit, no more and no less; the new
-- balance is what they left.
create or replace function public.deposit_to_wallet(p_account jsonb, p_ledger jsonb) returns numeric
language plpgsql
set search_path to 'public'
as $$
declare
  v_amount numeric := public.numeric_or_null(p_account ->> 'amount');
  v_id uuid := public.uuid_or_null(p_account ->> 'id');
  v_org text := p_account ->> 'organization_id';
  v_balance numeric;
begin
  if not (public.is_money(v_amount) and v_amount > 0) then
    raise exception 'INVALID_DEPOSIT_AMOUNT';
  end if;
  if not public.rows_hold_money(p_ledger, 'amount') then
    raise exception 'INVALID_LEDGER_AMOUNT';
  end if;
  select coalesce(b.balance, 0) into v_balance
    from public.billing_accounts b
   where b.id = v_id and (v_org is null or b.organization_id = public.uuid_or_null(v_org))
     for update;
  if not found then
    raise exception 'BILLING_ACCOUNT_NOT_FOUND';
  end if;
  if not public.is_money(v_balance + v_amount) then
    raise exception 'BALANCE_OUT_OF_RANGE: the wallet''s balance would leave the money range';
  end if;
  if not public.ledger_rows_carry(p_ledger, v_id, v_amount) then
    raise exception 'LEDGER_MISMATCH: the deposit''s ledger entries name its wallet and carry its amount';
  end if;
  perform public.insert_json_rows('public.billing_ledger_transactions', p_ledger);
  select coalesce(b.balance, 0) into v_balance from public.billing_accounts b where b.id = v_id;
  return v_balance;
end
$$;

create or replace function public.log_external_department_charge(p_charge jsonb, p_ledger jsonb) returns void
language plpgsql
set search_path to 'public'
as $$
declare
  v_account text := p_charge ->> 'billing_account_id';
  v_amount numeric;
begin
  if not public.rows_hold_money(p_charge, 'amount', 0) then
    raise exception 'INVALID_CHARGE_AMOUNT';
  end if;
  if not public.rows_hold_money(p_ledger, 'amount') then
    raise exception 'INVALID_LEDGER_AMOUNT';
  end if;
  if p_charge ->> 'payment_method' = 'wallet' and v_account is not null then
    v_amount := coalesce((p_charge ->> 'amount')::numeric, 0);
    perform public.debit_wallet(v_account, v_amount, (p_charge ->> 'created_at')::timestamptz, false);
    if not public.ledger_rows_carry(p_ledger, public.uuid_or_null(v_account), -v_amount) then
      raise exception 'LEDGER_MISMATCH: a wallet charge''s ledger entries name its wallet and take its amount';
    end if;
    perform public.insert_json_rows('public.billing_ledger_transactions', p_ledger);
  end if;
  if p_charge is null or jsonb_typeof(p_charge) = 'null'
     or not public.insert_json_rows('public.external_department_charges', p_charge) then
    raise exception 'EMPTY_CHARGE_ROW';
  end if;
end
$$;

-- A wallet registration's entries take the visit's net from the wallet; the
-- payment rows then meet the rules of every payment (visit_payments_rules)
-- and move the visit's caches from nothing to what they say.
create or replace function public.register_patient_with_wallet(
  p_profile jsonb, p_patient jsonb, p_tests jsonb, p_ledger jsonb, p_payments jsonb, p_discounts jsonb)
returns void
language plpgsql
set search_path to 'public'
as $$
declare
  v_account text := p_patient ->> 'billing_account_id';
  v_by_wallet boolean := p_patient ->> 'payment_method' = 'wallet' and p_patient ->> 'billing_account_id' is not null;
  v_net numeric;
  v_at timestamptz := coalesce((p_patient ->> 'registered_at')::timestamptz, now());
begin
  if not (public.rows_hold_money(p_patient, 'net_amount', 0) and public.rows_hold_money(p_patient, 'total_amount', 0)
          and public.rows_hold_money(p_patient, 'discount_amount', 0)
          and public.rows_hold_money(p_patient, 'paid_amount', 0)) then
    raise exception 'INVALID_VISIT_AMOUNT';
  end if;
  if not public.rows_hold_money(p_payments, 'amount', 0) then
    raise exception 'INVALID_PAYMENT_AMOUNT';
  end if;
  if not public.rows_hold_money(p_discounts, 'amount', 0) then
    raise exception 'INVALID_DISCOUNT_AMOUNT';
  end if;
  if not public.rows_hold_money(p_ledger, 'amount') then
    raise exception 'INVALID_LEDGER_AMOUNT';
  end if;
  v_net := coalesce((p_patient ->> 'net_amount')::numeric, 0);
  perform public.insert_json_rows('public.patient_profiles', p_profile);
  if v_by_wallet then
    perform public.debit_wallet(v_account, v_net, v_at, true);
  end if;
  if not public.insert_json_rows('public.patients', p_patient) then
    raise exception 'EMPTY_PATIENT_ROW';
  end if;
  if v_by_wallet then
    if not public.ledger_rows_carry(p_ledger, public.uuid_or_null(v_account), -v_net) then
      raise exception 'LEDGER_MISMATCH: a wallet registration''s ledger entries name its wallet and take the net';
    end if;
    perform public.insert_json_rows('public.billing_ledger_transactions', p_ledger);
  end if;
  perform public.insert_json_rows('public.visit_payments', p_payments);
  perform public.insert_json_rows('public.visit_discounts', p_discounts);
  perform public.refresh_profile_outstanding((p_patient ->> 'patient_profile_id')::bigint);
  perform public.insert_json_rows('public.patient_tests', p_tests);
end
$$;

create trigger billing_ledger_moves_balance after insert on public.billing_ledger_transactions
  for each row execute function public.billing_ledger_moves_balance();
create trigger billing_ledger_immutability before update on public.billing_ledger_transactions
  for each row execute function public.billing_ledger_immutability();
create trigger billing_accounts_money_guard before insert or update on public.billing_accounts
  for each row execute function public.billing_accounts_money_guard();

grant execute on function public.is_credit_limit(numeric), public.ledger_rows_carry(jsonb, uuid, numeric),
  public.billing_ledger_moves_balance(), public.billing_accounts_money_guard(), public.billing_ledger_immutability()
  to anon, authenticated, service_role;
revoke all on function public.set_wallet_credit_limit(text, numeric) from public, anon;
grant execute on function public.set_wallet_credit_limit(text, numeric) to authenticated, service_role;
