-- A visit's money as append-only rows beside it: tenders taken and their
-- reversals (visit_payments), printed receipt copies (receipt_prints) and
-- discounts or waivers (visit_discounts). The visit carries caches of them
-- (paid_amount, payment_status, payment_method) and the person what they owe
-- over all visits (outstanding_balance); the functions here keep the caches
-- right in the same transaction as the rows.
--
-- The money functions run with the caller's rights, so every row they write
-- must pass the caller's policies. Those that check a total lock the visit row
-- first, so two desks taking money for one visit serialise and the second
-- sees the first's rows.

-- The one visit that rows given as JSON name in patient_id, refusing with
-- `p_empty_code` when there are no rows.
create function public.visit_of_rows(p_rows jsonb, p_empty_code text) returns bigint
language plpgsql
set search_path to 'public'
as $$
declare
  v_rows jsonb := public.json_row_list(p_rows);
  v_visits bigint;
  v_missing boolean;
  v_visit text;
begin
  if v_rows is null or jsonb_array_length(v_rows) = 0 then
    raise exception using message = p_empty_code;
  end if;
  select count(distinct e ->> 'patient_id'), bool_or(e ->> 'patient_id' is null), min(e ->> 'patient_id')
    into v_visits, v_missing, v_visit
    from jsonb_array_elements(v_rows) e;
  if v_missing or v_visits <> 1 then
    raise exception 'MIXED_OR_MISSING_VISIT';
  end if;
  return v_visit::bigint;
end
$$;

-- The sum of the amounts of rows given as JSON.
create function public.amount_of_rows(p_rows jsonb) returns numeric
language sql immutable
set search_path to 'public'
as $$
  select coalesce(sum((e ->> 'amount')::numeric), 0)
    from jsonb_array_elements(coalesce(public.json_row_list(p_rows), '[]'::jsonb)) e
$$;

-- What a person owes over all visits, never below zero per visit, kept on the
-- person. The person's row is locked before the visits are summed: two desks
-- settling different visits of one person then serialise here, and the second
-- sums after the first's caches have landed instead of writing back a total
-- that misses them. The lock is FOR NO KEY UPDATE, which the key-share locks
-- of foreign-key checks do not wait for: each caller has by now inserted rows
-- naming the person, and FOR UPDATE would have two such callers wait for each
-- other's key-share lock, a deadlock.
create function public.refresh_profile_outstanding(p_profile_id bigint) returns numeric
language plpgsql
set search_path to 'public'
as $$
declare
  v_owed numeric;
begin
  if p_profile_id is null then
    return 0;
  end if;
  perform 1 from public.patient_profiles pp where pp.id = p_profile_id for no key update;
  select coalesce(sum(greatest(coalesce(p.net_amount, 0) - coalesce(p.paid_amount, 0)
                               - coalesce(p.written_off_amount, 0), 0)), 0)
    into v_owed
    from public.patients p
   where p.patient_profile_id = p_profile_id;
  v_owed := round(case when v_owed < 0.005 then 0 else v_owed end, 2);
  update public.patient_profiles set outstanding_balance = v_owed, updated_at = now() where id = p_profile_id;
  return v_owed;
end
$$;

-- Rewrites the visit's payment caches from its rows. Reversals count in the
-- sum but have no say in the method.
create function public.refresh_visit_payment_cache(p_patient_id bigint) returns jsonb
language plpgsql
set search_path to 'public'
as $$
declare
  v_net numeric;
  v_profile bigint;
  v_written numeric;
  v_paid numeric;
  v_methods bigint;
  v_method text;
  v_status text;
begin
  select coalesce(p.net_amount, 0), p.patient_profile_id, coalesce(p.written_off_amount, 0)
    into v_net, v_profile, v_written
    from public.patients p where p.id = p_patient_id
     for update;
  if not found then
    raise exception 'VISIT_NOT_FOUND';
  end if;
  select coalesce(sum(vp.amount), 0),
         count(distinct vp.method) filter (where vp.amount > 0),
         min(vp.method) filter (where vp.amount > 0)
    into v_paid, v_methods, v_method
    from public.visit_payments vp
   where vp.patient_id = p_patient_id;
  v_status := case when v_net <= 0 or v_paid >= v_net - 0.005 then 'paid'
                   when v_paid > 0.005 then 'partial'
                   else 'unpaid' end;
  v_method := case v_methods when 0 then 'cash' when 1 then v_method else 'split' end;
  update public.patients
     set paid_amount = round(v_paid, 2), payment_status = v_status, payment_method = v_method, updated_at = now()
   where id = p_patient_id;
  perform public.refresh_profile_outstanding(v_profile);
  return jsonb_build_object('paid_amount', round(v_paid, 2), 'payment_status', v_status,
                            'payment_method', v_method, 'net_amount', v_net,
                            'outstanding', greatest(round(v_net - v_paid - v_written, 2), 0));
end
$$;

-- Adds payments to one visit. The overpayment check runs under the visit's
-- row lock, which the write-offs share: what is owing is the net less what
-- was paid and what was written off, so a debt written off is not collected
-- again. Reversals (a sum of zero or less) are never refused.
create function public.apply_visit_payments(p_payments jsonb) returns jsonb
language plpgsql
set search_path to 'public'
as $$
declare
  v_visit bigint := public.visit_of_rows(p_payments, 'NO_PAYMENTS');
  v_net numeric;
  v_paid numeric;
  v_written numeric;
  v_adding numeric;
begin
  if not public.rows_hold_money(p_payments, 'amount') then
    raise exception 'INVALID_PAYMENT_AMOUNT';
  end if;
  v_adding := public.amount_of_rows(p_payments);
  select coalesce(p.net_amount, 0) into v_net from public.patients p where p.id = v_visit for update;
  if not found then
    raise exception 'VISIT_NOT_FOUND';
  end if;
  select coalesce(sum(vp.amount), 0) into v_paid from public.visit_payments vp where vp.patient_id = v_visit;
  select coalesce(sum(w.amount), 0) into v_written from public.write_offs w where w.patient_id = v_visit;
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

-- A whole registration at once: the new person, the wallet debit, the visit,
-- its ledger entry, payments, discounts and tests. Ids, slip number, MRN and
-- receipt serials were allocated by the caller and travel in the rows. The
-- payment rows are written as they come: the visit row already carries the
-- matching caches, and a wallet tender records the debit made here, so it
-- moves no balance again. The amounts are checked before anything is
-- written: a visit costs, and a new visit's tenders and discounts count, zero
-- or more (a negative net would credit the wallet).
create function public.register_patient_with_wallet(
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
    perform public.insert_json_rows('public.billing_ledger_transactions', p_ledger);
  end if;
  perform public.insert_json_rows('public.visit_payments', p_payments);
  perform public.insert_json_rows('public.visit_discounts', p_discounts);
  perform public.refresh_profile_outstanding((p_patient ->> 'patient_profile_id')::bigint);
  perform public.insert_json_rows('public.patient_tests', p_tests);
end
$$;

-- A payment is corrected by a further row, never by editing it; a receipt's
-- serial and series are issued once.
create function public.enforce_visit_payment_immutability() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if (new.amount, new.method, new.patient_id, new.organization_id, new.received_at, new.stage, new.reverses_id,
      new.receipt_number)
     is distinct from
     (old.amount, old.method, old.patient_id, old.organization_id, old.received_at, old.stage, old.reverses_id,
      old.receipt_number) then
    raise exception 'PAYMENT_IMMUTABLE: a payment is corrected by a further payment row, never by editing this one';
  end if;
  if old.receipt_serial is not null and new.receipt_serial is distinct from old.receipt_serial then
    raise exception 'PAYMENT_IMMUTABLE: the receipt serial is issued once';
  end if;
  if old.receipt_series is not null and new.receipt_series is distinct from old.receipt_series then
    raise exception 'PAYMENT_IMMUTABLE: the receipt series is issued once';
  end if;
  return new;
end
$$;

-- Who took the money cannot be forged or moved by a desk.
create function public.enforce_visit_payment_receiver() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if tg_op = 'INSERT' then
    if auth.uid() is not null then
      new.received_by_profile_id := auth.uid();
    end if;
  elsif new.received_by_profile_id is distinct from old.received_by_profile_id then
    new.received_by_profile_id := old.received_by_profile_id;
  end if;
  return new;
end
$$;

create table public.visit_payments (
  id uuid not null,
  organization_id uuid not null,
  patient_id bigint not null,
  patient_uuid uuid,
  amount numeric not null,
  method text not null,
  receipt_number text,
  billing_account_id uuid,
  ledger_transaction_id uuid,
  received_by_profile_id uuid,
  received_by_name text,
  received_at timestamptz not null,
  stage text not null,
  reverses_id uuid,
  reason text,
  note text,
  created_at timestamptz not null default now(),
  receipt_serial integer,
  receipt_series text,
  constraint visit_payments_pkey primary key (id),
  constraint visit_payments_method_check check (method = any (array['cash', 'pos', 'transfer', 'wallet'])),
  constraint visit_payments_stage_check check (stage = any (array['registration', 'collection', 'later']))
);
create index visit_payments_method_idx on public.visit_payments using btree (organization_id, method, received_at desc);
create index visit_payments_org_created_at_idx on public.visit_payments using btree (organization_id, created_at);
create index visit_payments_org_received_idx on public.visit_payments using btree (organization_id, received_at desc);
create index visit_payments_patient_idx on public.visit_payments using btree (patient_id);
create unique index visit_payments_receipt_serial_idx
  on public.visit_payments using btree (organization_id, receipt_series, receipt_serial)
  where receipt_serial is not null;
create index visit_payments_receiver_idx
  on public.visit_payments using btree (received_by_profile_id, organization_id, received_at desc)
  where received_by_profile_id is not null;

create table public.receipt_prints (
  id uuid not null,
  organization_id uuid not null,
  visit_payment_id uuid not null,
  receipt_number text not null,
  copy_number integer not null,
  printed_at timestamptz not null,
  printed_by_profile_id uuid,
  printed_by_name text,
  reason text,
  created_at timestamptz not null default now(),
  constraint receipt_prints_pkey primary key (id)
);
create index receipt_prints_org_at_idx on public.receipt_prints using btree (organization_id, printed_at desc);
create index receipt_prints_org_created_at_idx on public.receipt_prints using btree (organization_id, created_at);
create index receipt_prints_payment_idx on public.receipt_prints using btree (visit_payment_id, copy_number);

create table public.visit_discounts (
  id uuid not null,
  organization_id uuid not null,
  patient_id bigint not null,
  patient_uuid uuid,
  kind text not null,
  amount numeric not null,
  basis text not null,
  basis_value numeric not null,
  reason_code text not null,
  reason text,
  applied_by_profile_id uuid,
  applied_by_name text,
  approved_by_profile_id uuid,
  approved_by_name text,
  applied_at timestamptz not null,
  reverses_id uuid,
  created_at timestamptz not null default now(),
  constraint visit_discounts_pkey primary key (id),
  constraint visit_discounts_kind_check check (kind = any (array['discount', 'waiver'])),
  constraint visit_discounts_basis_check check (basis = any (array['percentage', 'flat'])),
  constraint visit_discounts_reason_code_check check (
    reason_code = any (array['staff_family', 'hardship', 'goodwill', 'corporate_rate', 'price_error', 'promotion']))
);
create index visit_discounts_author_idx
  on public.visit_discounts using btree (organization_id, applied_by_profile_id, applied_at desc);
create index visit_discounts_org_at_idx on public.visit_discounts using btree (organization_id, applied_at desc);
create index visit_discounts_org_created_at_idx on public.visit_discounts using btree (organization_id, created_at);
create index visit_discounts_patient_idx on public.visit_discounts using btree (patient_id);

create trigger receipt_prints_payment_same_clinic
  before insert or update of visit_payment_id, organization_id on public.receipt_prints
  for each row execute function public.refuse_other_clinics_reference('visit_payment_id', 'visit_payment');
create trigger visit_payments_immutability_guard before update on public.visit_payments
  for each row execute function public.enforce_visit_payment_immutability();
create trigger visit_payments_receiver_guard before insert or update of received_by_profile_id on public.visit_payments
  for each row execute function public.enforce_visit_payment_receiver();

alter table public.visit_payments
  add constraint visit_payments_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade,
  add constraint visit_payments_patient_id_fkey foreign key (organization_id, patient_id)
    references public.patients (organization_id, id) on delete cascade,
  add constraint visit_payments_billing_account_id_fkey foreign key (organization_id, billing_account_id)
    references public.billing_accounts (organization_id, id) on delete set null (billing_account_id),
  add constraint visit_payments_received_by_profile_id_fkey foreign key (received_by_profile_id)
    references public.profiles (id) on delete set null,
  add constraint visit_payments_reverses_id_fkey foreign key (reverses_id)
    references public.visit_payments (id) on delete set null;
alter table public.receipt_prints
  add constraint receipt_prints_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade,
  add constraint receipt_prints_printed_by_profile_id_fkey foreign key (printed_by_profile_id)
    references public.profiles (id) on delete set null;
alter table public.visit_discounts
  add constraint visit_discounts_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade,
  add constraint visit_discounts_patient_id_fkey foreign key (organization_id, patient_id)
    references public.patients (organization_id, id) on delete cascade,
  add constraint visit_discounts_applied_by_profile_id_fkey foreign key (applied_by_profile_id)
    references public.profiles (id) on delete set null,
  add constraint visit_discounts_approved_by_profile_id_fkey foreign key (approved_by_profile_id)
    references public.profiles (id) on delete set null,
  add constraint visit_discounts_reverses_id_fkey foreign key (reverses_id)
    references public.visit_discounts (id) on delete set null;

alter table public.visit_payments enable row level security;
alter table public.receipt_prints enable row level security;
alter table public.visit_discounts enable row level security;

-- Append-only for a desk: payments may have their notes and receipt stamps
-- updated (the guard above keeps the money), prints and discounts only grow.
select pg_temp.create_org_policies('visit_payments', array['read_org', 'insert_org', 'update_org']);
select pg_temp.create_org_policies(t, array['read_org', 'insert_org'])
  from unnest(array['receipt_prints', 'visit_discounts']) t;

grant select, insert, update, delete on public.visit_payments, public.receipt_prints, public.visit_discounts
  to anon, authenticated, service_role;

revoke all on function public.enforce_visit_payment_immutability(), public.enforce_visit_payment_receiver()
  from public, anon;
grant execute on function public.enforce_visit_payment_immutability(), public.enforce_visit_payment_receiver()
  to service_role;
grant execute on function public.visit_of_rows(jsonb, text), public.amount_of_rows(jsonb),
  public.refresh_profile_outstanding(bigint), public.refresh_visit_payment_cache(bigint),
  public.apply_visit_payments(jsonb),
  public.register_patient_with_wallet(jsonb, jsonb, jsonb, jsonb, jsonb, jsonb)
  to anon, authenticated, service_role;
