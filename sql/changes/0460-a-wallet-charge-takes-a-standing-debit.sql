-- A wallet-paid department charge takes its amount from the wallet: the
-- debit it counts on is one that still stands. A debit given back by a
-- reversal took nothing, so it pays no charge, as it pays no visit's tender.
-- A charge of nothing (a waived test) takes nothing either: it is recorded
-- without a ledger entry, and needs no debit.

-- Whether a debit was given back is asked of every debit a charge or a tender
-- could count on: a look-up of the reversals that name it (sql/indexes.sql's
-- billing_ledger_reversals, built beside the ledger's writes), not a read of
-- the wallet's whole ledger.

-- As in sql/changes/0400, with the debits given back left out, and a charge
-- of nothing let through without one.
create or replace function public.external_department_charges_rules() returns trigger
language plpgsql
set search_path to 'public'
as $$
declare
  v_debits bigint;
  v_charges bigint;
begin
  if not public.runs_as_caller() or new.organization_id is distinct from public.get_my_org_id() then
    return new;
  end if;
  if new.amount < 0 then
    raise exception 'INVALID_CHARGE_AMOUNT';
  end if;
  if new.payment_method is distinct from 'wallet' then
    return new;
  end if;
  if new.billing_account_id is null then
    raise exception 'WALLET_CHARGE_UNDEBITED: a charge paid from a wallet names the wallet and takes its amount from it';
  end if;
  perform 1 from public.billing_accounts b
    where b.id = new.billing_account_id and b.organization_id = new.organization_id
      for no key update;
  if not found then
    return new;  -- no wallet of the clinic: the foreign key refuses the row
  end if;
  if new.amount = 0 then
    return new;
  end if;
  -- The wallet's reversals are read once here, rather than asked of
  -- ledger_entry_reversed for each debit: a debit given back is one a
  -- reversal names.
  select count(*) into v_debits
    from public.billing_ledger_transactions l
   where l.billing_account_id = new.billing_account_id and l.organization_id = new.organization_id
     and l.patient_id = new.patient_id and l.type = 'charge' and l.reference_id = new.receipt_number
     and l.amount = -new.amount
     and not exists (select 1 from public.visit_payments vp
                      where vp.patient_id = l.patient_id and vp.ledger_transaction_id = l.id)
     and l.id::text not in (select r.reference_id from public.billing_ledger_transactions r
                             where r.billing_account_id = new.billing_account_id
                               and r.organization_id = new.organization_id
                               and r.type = 'reversal' and r.reference_id is not null);
  select count(*) into v_charges
    from public.external_department_charges c
   where c.billing_account_id = new.billing_account_id and c.organization_id = new.organization_id
     and c.patient_id = new.patient_id and c.payment_method = 'wallet' and c.receipt_number = new.receipt_number
     and c.amount = new.amount;
  if v_debits <= v_charges then
    raise exception 'WALLET_CHARGE_UNDEBITED: a charge paid from a wallet takes its amount from it in the same statement (log_external_department_charge)';
  end if;
  return new;
end
$$;

-- As in sql/changes/0400; a wallet charge of nothing writes no entry, since
-- an entry moves one kobo at least.
create or replace function public.log_external_department_charge(p_charge jsonb, p_ledger jsonb) returns void
language plpgsql
set search_path to 'public'
as $$
declare
  v_charge jsonb := case when jsonb_typeof(p_charge) = 'array' and jsonb_array_length(p_charge) = 1
                         then p_charge -> 0 else p_charge end;
  v_account text := v_charge ->> 'billing_account_id';
  v_amount numeric;
begin
  if not public.rows_hold_money(v_charge, 'amount', 0) then
    raise exception 'INVALID_CHARGE_AMOUNT';
  end if;
  if not public.rows_hold_money(p_ledger, 'amount') then
    raise exception 'INVALID_LEDGER_AMOUNT';
  end if;
  if jsonb_typeof(v_charge) = 'object' and v_charge ->> 'payment_method' = 'wallet' and v_account is not null then
    v_amount := coalesce((v_charge ->> 'amount')::numeric, 0);
    perform public.debit_wallet(v_account, v_amount, (v_charge ->> 'created_at')::timestamptz, false);
    if not public.ledger_rows_carry(p_ledger, public.uuid_or_null(v_account), -v_amount) then
      raise exception 'LEDGER_MISMATCH: a wallet charge''s ledger entries name its wallet and take its amount';
    end if;
    if v_amount <> 0 then
      perform public.insert_json_rows('public.billing_ledger_transactions', p_ledger);
    end if;
  end if;
  if v_charge is null or jsonb_typeof(v_charge) = 'null'
     or not public.insert_json_rows('public.external_department_charges', v_charge) then
    raise exception 'EMPTY_CHARGE_ROW';
  end if;
end
$$;
