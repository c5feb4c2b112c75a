-- Money the readers cannot carry as kobo (past the signed 64-bit count, or
-- not a finite number) breaks every read of the clinic that meets it, so no
-- road may write it: these hold for every writer, sync too. Rows already
-- stored are left as they are (not valid yet), so a database holding such a
-- row still starts; the row is refused only once something writes it again.
alter table public.billing_accounts
  add constraint billing_accounts_balance_in_range check (balance is null or public.is_money(balance)) not valid,
  add constraint billing_accounts_credit_limit_in_range
    check (credit_limit is null or public.is_money(credit_limit, 0)) not valid;
alter table public.billing_ledger_transactions
  add constraint billing_ledger_transactions_amount_in_range check (public.is_money(amount)) not valid;
alter table public.external_department_charges
  add constraint external_department_charges_amount_in_range check (public.is_money(amount)) not valid;
alter table public.visit_payments
  add constraint visit_payments_amount_in_range check (public.is_money(amount)) not valid;
alter table public.visit_discounts
  add constraint visit_discounts_amount_in_range check (public.is_money(amount)) not valid;
alter table public.write_offs
  add constraint write_offs_amount_in_range check (public.is_money(amount)) not valid;
alter table public.commission_payouts
  add constraint commission_payouts_amount_in_range check (public.is_money(amount)) not valid;
alter table public.patient_profiles
  add constraint patient_profiles_outstanding_balance_in_range check (public.is_money(outstanding_balance)) not valid;
alter table public.patients
  add constraint patients_money_in_range check (
    (total_amount is null or public.is_money(total_amount))
    and (discount_amount is null or public.is_money(discount_amount))
    and (net_amount is null or public.is_money(net_amount))
    and (paid_amount is null or public.is_money(paid_amount))
    and public.is_money(written_off_amount)) not valid;
