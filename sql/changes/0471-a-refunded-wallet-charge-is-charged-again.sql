-- A wallet charge given back (its debit reversed at the desk, the refund) may
-- be charged again, with a debit of its own, as the desk does: same receipt,
-- visit and amount, a new debit written with it.
--
-- A charge names no debit of its own (sql/changes/0400): the two belong
-- together by visit, wallet, receipt and amount, and the rule counts them so.
-- Counts alone cannot tell which earlier charge a reversed debit paid: a
-- debit written bare and given back reads the same as a charge's debit given
-- back, so taking reversals off the earlier charges would let one standing
-- debit pay two charges. What does tell is the debit written with the charge:
-- a debit this very transaction wrote can have paid no earlier transaction's
-- charge. So a charge stands on either
--
-- - more standing debits than there are charges, as before: one of them
--   pays no charge, whichever debit each earlier charge took; or
-- - more standing debits written by this transaction than charges it wrote:
--   one of those pays none of its charges, and no other charge can have
--   taken it.
--
-- A charge whose only debit was reversed has neither, and stays refused.

-- As in sql/changes/0460, with the debits and charges this transaction wrote
-- counted apart in the same reads. A row's xmin is the transaction that last
-- wrote it: no road rewrites a ledger entry or a charge, and
-- log_external_department_charge writes the debit and its charge in one
-- statement, with no subtransaction between them.
create or replace function public.external_department_charges_rules() returns trigger
language plpgsql
set search_path to 'public'
as $$
declare
  v_this xid := pg_catalog.pg_current_xact_id()::xid;
  v_debits bigint;
  v_fresh_debits bigint;
  v_charges bigint;
  v_fresh_charges bigint;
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
  select count(*), count(*) filter (where l.xmin = v_this) into v_debits, v_fresh_debits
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
  select count(*), count(*) filter (where c.xmin = v_this) into v_charges, v_fresh_charges
    from public.external_department_charges c
   where c.billing_account_id = new.billing_account_id and c.organization_id = new.organization_id
     and c.patient_id = new.patient_id and c.payment_method = 'wallet' and c.receipt_number = new.receipt_number
     and c.amount = new.amount;
  if v_debits <= v_charges and v_fresh_debits <= v_fresh_charges then
    raise exception 'WALLET_CHARGE_UNDEBITED: a charge paid from a wallet takes its amount from it in the same statement (log_external_department_charge)';
  end if;
  return new;
end
$$;
