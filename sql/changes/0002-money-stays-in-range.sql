-- A wallet's balance never leaves the money range, and a test's price and
-- commission stay in it. A clinic may hold a price that an earlier version
-- let in: the checks then hold for every new write, the old row stays as it is
-- and the start says so, rather than the PC not starting at all.

create or replace function public.debit_wallet(p_account_id text, p_amount numeric, p_at timestamptz, p_name_in_refusal boolean)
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
  update public.billing_accounts
     set balance = v_balance - p_amount, updated_at = coalesce(p_at, now())
   where id = v_id;
end
$$;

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
  v_balance := v_balance + v_amount;
  if not public.is_money(v_balance) then
    raise exception 'BALANCE_OUT_OF_RANGE: the wallet''s balance would leave the money range';
  end if;
  update public.billing_accounts
     set balance = v_balance, updated_at = coalesce((p_account ->> 'updated_at')::timestamptz, now())
   where id = v_id;
  if p_ledger is not null and jsonb_typeof(p_ledger) <> 'null' then
    perform public.insert_json_rows('public.billing_ledger_transactions', p_ledger);
  end if;
  return v_balance;
end
$$;

do $$
begin
  if not exists (select 1 from pg_catalog.pg_constraint
                  where conrelid = 'public.test_prices'::regclass and conname = 'test_prices_price_in_range') then
    alter table public.test_prices add constraint test_prices_price_in_range
      check (price is null or public.is_money(price, 0)) not valid;
  end if;
  if not exists (select 1 from pg_catalog.pg_constraint
                  where conrelid = 'public.test_prices'::regclass
                    and conname = 'test_prices_commission_value_in_range') then
    alter table public.test_prices add constraint test_prices_commission_value_in_range check (
      commission_value is null
      or (public.is_money(commission_value, 0) and (commission_type is distinct from 'percentage'
                                                    or commission_value <= 100))) not valid;
  end if;
end
$$;

do $$
declare
  v_name text;
begin
  foreach v_name in array array['test_prices_price_in_range', 'test_prices_commission_value_in_range'] loop
    begin
      execute pg_catalog.format('alter table public.test_prices validate constraint %I', v_name);
    exception when check_violation then
      raise warning 'zizo schema: public.test_prices holds rows that break % (kept; new writes are checked)', v_name;
    end;
  end loop;
end
$$;
