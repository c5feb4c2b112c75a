-- A wallet charge names the debit it took its amount from
-- (ledger_transaction_id), as a wallet tender does. The rule of
-- sql/changes/0471 told a charge's own debit from the others by counting the
-- debits and charges of its receipt, and by the transaction that last wrote
-- each row (xmin): a sound charge again inside a savepoint was refused, and a
-- used debit whose description this transaction changed let a bare charge
-- through with no money moving. A named debit needs neither: a charge stands
-- on a debit of its wallet, visit, receipt and amount that stands (no
-- reversal names it), pays no tender and is named by no other charge.
--
-- A caller's charge that names none is given one such debit; there is none,
-- and it is refused. Every stored charge, and one the database's owner or an
-- older PC writes unnamed, names a debit of its kind that no tender or other
-- charge took, a standing one first: a kind's debits are alike, so any one to
-- one pairing keeps a debit to one charge, and a standing one taken leaves
-- free none that may not be. A charge left unnamed (its kind has fewer
-- debits than charges) counts as having taken one, as the counting did: a
-- new charge of its kind stands only while more such debits stand unnamed
-- than such charges name none.
--
-- A PC's charges arrive named by the PC; at the cloud a named debit of
-- another clinic is refused, on every road. A debit pays one charge, whoever
-- writes it (sql/indexes.sql's external_department_charges_debit).

alter table public.external_department_charges add column if not exists ledger_transaction_id uuid;

create or replace function public.external_department_charges_rules() returns trigger
language plpgsql
set search_path to 'public'
as $$
declare
  v_debit uuid;
  v_free bigint;
  v_unnamed bigint;
begin
  if not public.runs_as_caller() or new.organization_id is distinct from public.get_my_org_id() then
    return new;
  end if;
  if new.amount < 0 then
    raise exception 'INVALID_CHARGE_AMOUNT';
  end if;
  if new.ledger_transaction_id is not null and (new.payment_method is distinct from 'wallet' or new.amount = 0) then
    raise exception 'WALLET_CHARGE_DEBIT: only a charge that takes money from a wallet names the debit that took it';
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
  -- The debits of the charge's wallet, visit, receipt and amount that stand
  -- and that nothing else took, the named one (or the earliest) first.
  select count(*), (pg_catalog.array_agg(l.id order by l.id is distinct from new.ledger_transaction_id,
                                          l.created_at, l.id))[1]
    into v_free, v_debit
    from public.billing_ledger_transactions l
   where l.billing_account_id = new.billing_account_id and l.organization_id = new.organization_id
     and l.patient_id = new.patient_id and l.type = 'charge' and l.reference_id = new.receipt_number
     and l.amount = -new.amount
     and not exists (select 1 from public.visit_payments vp
                      where vp.patient_id = l.patient_id and vp.ledger_transaction_id = l.id)
     and not exists (select 1 from public.external_department_charges c
                      where c.ledger_transaction_id = l.id and c.id <> new.id)
     and l.id::text not in (select r.reference_id from public.billing_ledger_transactions r
                             where r.billing_account_id = new.billing_account_id
                               and r.organization_id = new.organization_id
                               and r.type = 'reversal' and r.reference_id is not null);
  select count(*) into v_unnamed
    from public.external_department_charges c
   where c.billing_account_id = new.billing_account_id and c.organization_id = new.organization_id
     and c.patient_id = new.patient_id and c.payment_method = 'wallet' and c.receipt_number = new.receipt_number
     and c.amount = new.amount and c.ledger_transaction_id is null and c.id <> new.id;
  if v_free <= v_unnamed
     or (new.ledger_transaction_id is not null and v_debit is distinct from new.ledger_transaction_id) then
    raise exception 'WALLET_CHARGE_UNDEBITED: a charge paid from a wallet takes its amount from it in the same statement (log_external_department_charge)';
  end if;
  new.ledger_transaction_id := v_debit;
  return new;
end
$$;

-- As in sql/changes/0400, with the debit: a charge's debit is its money too.
create or replace function public.external_department_charges_fixed() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if public.runs_as_caller()
     and (new.organization_id, new.patient_id, new.billing_account_id, new.receipt_number, new.amount,
          new.payment_method, new.ledger_transaction_id)
         is distinct from
         (old.organization_id, old.patient_id, old.billing_account_id, old.receipt_number, old.amount,
          old.payment_method, old.ledger_transaction_id) then
    raise exception 'CHARGE_IMMUTABLE: a department charge is corrected by a further entry, never by editing it';
  end if;
  return new;
end
$$;

-- On every road, a PC's push included (replica mode): the debit a charge
-- names is of its clinic (a debit not there yet is the push's own or a later
-- one's). A wallet charge that the database's owner or an older PC writes
-- with no debit named is given one of its kind that no tender or other
-- charge took, one that stands first: whichever it took, the kind's debits
-- are alike, and taking a standing one leaves no debit free that may not
-- be. A PC takes the cloud's rows as the cloud holds them.
create or replace function public.charge_names_its_debit() returns trigger
language plpgsql security definer
set search_path to 'public'
as $$
begin
  if public.takes_the_clouds_rows() then
    return new;
  end if;
  if new.ledger_transaction_id is null then
    if tg_op = 'INSERT' and not public.runs_as_caller() and new.payment_method = 'wallet' and new.amount > 0 then
      select l.id into new.ledger_transaction_id
        from public.billing_ledger_transactions l
       where l.billing_account_id = new.billing_account_id and l.organization_id = new.organization_id
         and l.patient_id = new.patient_id and l.type = 'charge' and l.reference_id = new.receipt_number
         and l.amount = -new.amount
         and not exists (select 1 from public.visit_payments vp where vp.ledger_transaction_id = l.id)
         and not exists (select 1 from public.external_department_charges c where c.ledger_transaction_id = l.id)
       order by exists (select 1 from public.billing_ledger_transactions r
                          where r.billing_account_id = l.billing_account_id and r.type = 'reversal'
                            and r.reference_id = l.id::text),
                l.created_at, l.id
       limit 1;
    end if;
    return new;
  end if;
  if exists (select 1 from public.billing_ledger_transactions l
              where l.id = new.ledger_transaction_id and l.organization_id is distinct from new.organization_id) then
    raise exception using errcode = 'foreign_key_violation',
      message = 'OTHER_CLINICS_ROW: external_department_charges.ledger_transaction_id names a ledger entry of another clinic';
  end if;
  return new;
end
$$;

create or replace trigger charge_names_its_debit before insert or update of ledger_transaction_id, organization_id
  on public.external_department_charges
  for each row execute function public.charge_names_its_debit();
alter table public.external_department_charges enable always trigger charge_names_its_debit;

-- As in sql/changes/0460, the charge naming the debit written with it.
create or replace function public.log_external_department_charge(p_charge jsonb, p_ledger jsonb) returns void
language plpgsql
set search_path to 'public'
as $$
declare
  v_charge jsonb := case when jsonb_typeof(p_charge) = 'array' and jsonb_array_length(p_charge) = 1
                         then p_charge -> 0 else p_charge end;
  v_account text := v_charge ->> 'billing_account_id';
  v_amount numeric;
  v_debit text;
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
      select e ->> 'id' into v_debit
        from pg_catalog.jsonb_array_elements(case when jsonb_typeof(p_ledger) = 'array' then p_ledger
                                                   else pg_catalog.jsonb_build_array(p_ledger) end) e
       where e ->> 'type' = 'charge'
       limit 1;
      if v_charge ->> 'ledger_transaction_id' is null and v_debit is not null then
        v_charge := v_charge || pg_catalog.jsonb_build_object('ledger_transaction_id', v_debit);
      end if;
    end if;
  end if;
  if v_charge is null or jsonb_typeof(v_charge) = 'null'
     or not public.insert_json_rows('public.external_department_charges', v_charge) then
    raise exception 'EMPTY_CHARGE_ROW';
  end if;
end
$$;

revoke all on function public.charge_names_its_debit() from public, anon;
grant execute on function public.charge_names_its_debit() to authenticated, service_role;

-- The stored wallet charges name a debit of their kind as a new one does
-- (charge_names_its_debit): each kind's charges in the order written, its
-- debits no tender took, the standing ones first. As the cloud's own change
-- (sql/changes/0492).
do $$
declare
  v_count bigint;
begin
  perform pg_catalog.set_config('zizo.origin', 'cloud', true);
  update public.external_department_charges x
     set ledger_transaction_id = d.id
    from (select c.id, c.organization_id, c.billing_account_id, c.patient_id, c.receipt_number, c.amount,
                 pg_catalog.row_number() over (partition by c.organization_id, c.billing_account_id, c.patient_id,
                                                            c.receipt_number, c.amount
                                               order by c.created_at, c.id) as n
            from public.external_department_charges c
           where c.ledger_transaction_id is null and c.payment_method = 'wallet' and c.amount > 0) c
    join (select l.id, l.organization_id, l.billing_account_id, l.patient_id, l.reference_id, -l.amount as amount,
                 pg_catalog.row_number() over (partition by l.organization_id, l.billing_account_id, l.patient_id,
                                                            l.reference_id, l.amount
                                               order by exists (select 1 from public.billing_ledger_transactions r
                                                                 where r.billing_account_id = l.billing_account_id
                                                                   and r.type = 'reversal'
                                                                   and r.reference_id = l.id::text),
                                                        l.created_at, l.id) as n
            from public.billing_ledger_transactions l
           where l.type = 'charge' and l.amount < 0
             and not exists (select 1 from public.visit_payments vp where vp.ledger_transaction_id = l.id)
             and not exists (select 1 from public.external_department_charges e where e.ledger_transaction_id = l.id)) d
      on d.organization_id = c.organization_id and d.billing_account_id = c.billing_account_id
     and d.patient_id = c.patient_id and d.reference_id = c.receipt_number and d.amount = c.amount and d.n = c.n
   where x.id = c.id;
  get diagnostics v_count = row_count;
  raise notice '% stored wallet charges name a debit of theirs', v_count;
end
$$;
