-- Money rules of the wallet's ledger and of a person's debt, held on every
-- road a caller has, as the earlier money changes hold theirs:
--
-- - one debit pays once: a wallet tender names a standing debit of its own
--   wallet, written for its visit, that no reversal has given back, no other
--   payment names and no department charge took; a wallet-paid department
--   charge has a debit of its own; a reversal gives back a debit once, and
--   never one that still pays a visit;
-- - what ties them stays as written: a payment's wallet and ledger entry, a
--   ledger entry's visit, type and reference, a charge's visit, wallet,
--   receipt, amount and method;
-- - a payment moves one kobo at least;
-- - a person's stored debt follows a visit that moves to another person or
--   is deleted;
-- - a member's own performance commission plan is the administrator's to set;
-- - the sign-up's definer functions run for the service role alone.
--
-- The rules hold for callers (runs_as_caller); the service role is trusted
-- as before, and sync, applying rows in replica mode, fires none of them, so
-- its rows land as they were made.

-- Whether a ledger entry has been given back by a reversal entry; a reversal
-- names the entry by its id's text, as the desk writes it.
create function public.ledger_entry_reversed(p_entry public.billing_ledger_transactions) returns boolean
language sql stable
set search_path to 'public'
as $$
  select exists (select 1
                   from public.billing_ledger_transactions r
                  where r.billing_account_id = p_entry.billing_account_id
                    and r.organization_id = p_entry.organization_id
                    and r.type = 'reversal' and r.reference_id = p_entry.id::text)
$$;

-- Whether a ledger entry still pays a visit: a payment names it that its own
-- reversals have not taken back in full. A payment names only a debit written
-- for its visit, so the visit's payments are the ones to look at.
create function public.ledger_entry_pays_a_visit(p_entry public.billing_ledger_transactions) returns boolean
language sql stable
set search_path to 'public'
as $$
  select exists (select 1
                   from public.visit_payments vp
                  where vp.patient_id = p_entry.patient_id and vp.ledger_transaction_id = p_entry.id
                    and vp.amount + coalesce((select sum(r.amount)
                                                from public.visit_payments r
                                               where r.patient_id = vp.patient_id and r.reverses_id = vp.id), 0) > 0)
$$;

-- Whether a ledger entry is the debit of a department charge paid from its
-- wallet: a charge of the same visit and wallet whose receipt is the entry's
-- reference and whose amount the entry took. A charge names no entry of its
-- own, so this is how the two are known to belong together.
create function public.ledger_entry_paid_a_charge(p_entry public.billing_ledger_transactions) returns boolean
language sql stable
set search_path to 'public'
as $$
  select exists (select 1
                   from public.external_department_charges c
                  where c.patient_id = p_entry.patient_id and c.organization_id = p_entry.organization_id
                    and c.billing_account_id = p_entry.billing_account_id and c.payment_method = 'wallet'
                    and c.receipt_number = p_entry.reference_id and c.amount = -p_entry.amount)
$$;

-- As before (sql/changes/0110), and further: a payment moves one kobo at
-- least (the caches round half a kobo up to one), and a wallet tender's debit
-- is one that pays nothing else. The
-- wallet's row lock (FOR NO KEY UPDATE, as the ledger's balance trigger takes
-- it) is the one every writer of its debits' uses takes: the charges and the
-- reversals below wait for it too, so no two of them take one debit.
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
    select coalesce(sum(vp.amount), 0) into v_paid from public.visit_payments vp where vp.patient_id = new.patient_id;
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

-- A payment keeps the wallet and the ledger entry it was taken with, as it
-- keeps its money (enforce_visit_payment_immutability): a debit freed by an
-- edit would pay a second time.
create function public.visit_payments_debit_fixed() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if public.runs_as_caller()
     and (new.ledger_transaction_id, new.billing_account_id)
         is distinct from (old.ledger_transaction_id, old.billing_account_id) then
    raise exception 'PAYMENT_IMMUTABLE: a payment keeps the wallet and the ledger entry it was taken with';
  end if;
  return new;
end
$$;

-- A ledger entry keeps its money, its wallet and what it means: the visit it
-- was written for, its type and its reference (a reversal's reference is the
-- entry it gave back).
create or replace function public.billing_ledger_immutability() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if public.runs_as_caller()
     and (new.amount, new.billing_account_id, new.organization_id, new.patient_id, new.type, new.reference_id)
         is distinct from
         (old.amount, old.billing_account_id, old.organization_id, old.patient_id, old.type, old.reference_id) then
    raise exception 'LEDGER_IMMUTABLE: a ledger entry is corrected by a further entry, never by editing it';
  end if;
  return new;
end
$$;

-- Before each reversal entry a caller writes, under its wallet's lock: it
-- gives back the whole of one debit of the wallet, named by the debit's id,
-- once, and not while a visit's payment still stands on that debit (the visit
-- would stay paid by money the wallet got back).
create function public.billing_ledger_reversal_rules() returns trigger
language plpgsql
set search_path to 'public'
as $$
declare
  v_named public.billing_ledger_transactions;
begin
  if not public.runs_as_caller() or new.organization_id is distinct from public.get_my_org_id()
     or new.type is distinct from 'reversal' then
    return new;
  end if;
  perform 1 from public.billing_accounts b
    where b.id = new.billing_account_id and b.organization_id = new.organization_id
      for no key update;
  if not found then
    return new;  -- no wallet of the clinic: the foreign key refuses the row
  end if;
  select * into v_named
    from public.billing_ledger_transactions l
   where l.id = public.uuid_or_null(new.reference_id) and l.organization_id = new.organization_id
     and l.billing_account_id = new.billing_account_id;
  if not found or new.reference_id is distinct from v_named.id::text or v_named.type = 'reversal'
     or v_named.amount >= 0 or round(new.amount * 100) <> round(-v_named.amount * 100) then
    raise exception 'UNNAMED_LEDGER_REVERSAL: a reversal gives back the whole of a debit of its wallet, named by its id in reference_id';
  end if;
  if public.ledger_entry_reversed(v_named) then
    raise exception 'LEDGER_ALREADY_REVERSED: that entry has been reversed already';
  end if;
  if public.ledger_entry_pays_a_visit(v_named) then
    raise exception 'DEBIT_PAYS_A_VISIT: that debit paid a visit; the visit''s payment is reversed first';
  end if;
  return new;
end
$$;

-- Before each department charge a caller writes: its amount is zero or more
-- and, when it is paid from a wallet, the wallet's ledger holds a debit of
-- its own for it (what log_external_department_charge writes in the same
-- statement): a debit of its visit and wallet whose reference is its receipt
-- and which took its amount, that no visit's payment names, and of which
-- there are more than the wallet-paid charges already matched to such debits.
-- Under the wallet's lock, which writers of its debits and tenders share.
create function public.external_department_charges_rules() returns trigger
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
  select count(*) into v_debits
    from public.billing_ledger_transactions l
   where l.billing_account_id = new.billing_account_id and l.organization_id = new.organization_id
     and l.patient_id = new.patient_id and l.type = 'charge' and l.reference_id = new.receipt_number
     and l.amount = -new.amount
     and not exists (select 1 from public.visit_payments vp
                      where vp.patient_id = l.patient_id and vp.ledger_transaction_id = l.id);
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

-- A charge keeps what ties it to its money: its visit, wallet, receipt,
-- amount and method.
create function public.external_department_charges_fixed() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if public.runs_as_caller()
     and (new.organization_id, new.patient_id, new.billing_account_id, new.receipt_number, new.amount,
          new.payment_method)
         is distinct from
         (old.organization_id, old.patient_id, old.billing_account_id, old.receipt_number, old.amount,
          old.payment_method) then
    raise exception 'CHARGE_IMMUTABLE: a department charge is corrected by a further entry, never by editing it';
  end if;
  return new;
end
$$;

-- A charge's row may come as a list of one, as every JSON row may; it then
-- takes the wallet's money as the row alone does. A longer list is written as
-- it comes, and a wallet-paid row in it meets the charge rule above.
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
    perform public.insert_json_rows('public.billing_ledger_transactions', p_ledger);
  end if;
  if v_charge is null or jsonb_typeof(v_charge) = 'null'
     or not public.insert_json_rows('public.external_department_charges', v_charge) then
    raise exception 'EMPTY_CHARGE_ROW';
  end if;
end
$$;

-- After a visit moves to another person, or leaves one, or is deleted, each
-- person it named owes what their visits now add up to; persons in id order,
-- so two statements lock them in the same order.
create function public.person_debt_follows_visits() returns trigger
language plpgsql
set search_path to 'public'
as $$
declare
  v_person bigint;
begin
  if not public.runs_for_request() then
    return null;
  end if;
  for v_person in
    select distinct x.id
      from unnest(case tg_op when 'DELETE' then array[old.patient_profile_id]
                             else array[old.patient_profile_id, new.patient_profile_id] end) x(id)
     where x.id is not null
     order by x.id
  loop
    perform public.refresh_profile_outstanding(v_person);
  end loop;
  return null;
end
$$;

create trigger visit_payments_debit_fixed before update on public.visit_payments
  for each row execute function public.visit_payments_debit_fixed();
create trigger billing_ledger_reversal_rules before insert on public.billing_ledger_transactions
  for each row execute function public.billing_ledger_reversal_rules();
create trigger external_department_charges_rules before insert on public.external_department_charges
  for each row execute function public.external_department_charges_rules();
create trigger external_department_charges_fixed before update on public.external_department_charges
  for each row execute function public.external_department_charges_fixed();
create trigger patients_debt_follows_move after update of patient_profile_id on public.patients
  for each row when (old.patient_profile_id is distinct from new.patient_profile_id)
  execute function public.person_debt_follows_visits();
create trigger patients_debt_follows_delete after delete on public.patients
  for each row when (old.patient_profile_id is not null)
  execute function public.person_debt_follows_visits();

-- The rule triggers run with the caller's rights, and so the helpers they
-- call.
grant execute on function public.ledger_entry_reversed(public.billing_ledger_transactions),
  public.ledger_entry_pays_a_visit(public.billing_ledger_transactions),
  public.ledger_entry_paid_a_charge(public.billing_ledger_transactions), public.visit_payments_debit_fixed(),
  public.billing_ledger_reversal_rules(), public.external_department_charges_rules(),
  public.external_department_charges_fixed(), public.person_debt_follows_visits()
  to anon, authenticated, service_role;

-- A member edits their own profile, but not their role, their clinic or
-- their performance commission plan, which an administrator sets.
drop policy profiles_update_self on public.profiles;
create policy profiles_update_self on public.profiles
  for update to authenticated
  using (id = auth.uid())
  with check (
    id = auth.uid()
    and role = (select p.role from public.profiles p where p.id = auth.uid())
    and organization_id is not distinct from (select p.organization_id from public.profiles p where p.id = auth.uid())
    and performance_commission_type
        = (select p.performance_commission_type from public.profiles p where p.id = auth.uid())
    and performance_commission_value
        = (select p.performance_commission_value from public.profiles p where p.id = auth.uid()));

-- The workspace sign-up makes a clinic and undoes a failed one as the
-- service role; no caller's rights reach these definer functions.
revoke all on function public.create_organization_for_signup(text, text, text, text, text, text),
  public.delete_organization_rollback(uuid)
  from public, anon, authenticated;
grant execute on function public.create_organization_for_signup(text, text, text, text, text, text),
  public.delete_organization_rollback(uuid)
  to service_role;
