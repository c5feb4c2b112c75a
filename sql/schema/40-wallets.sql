-- Wallets: deposit accounts a patient, a family or a company holds at the
-- clinic; visits and other departments' charges can be paid from them, and a
-- company wallet may run below zero down to its credit limit. Every movement
-- of a balance is a ledger row. The balance lives in the wallet row and is
-- changed only under that row's lock (FOR UPDATE before reading it), so two
-- desks charging one wallet at once serialise and neither charge is lost.
--
-- Row guards keep a wallet's life in order: a closed wallet takes no money and
-- no ledger entries, only an empty wallet can be closed, and a wallet with
-- history cannot be deleted. The service role (sync, control centre) passes
-- all three, so rows applied from elsewhere always land.

-- The wallet guards' name for the one service-role test of the schema.
create function public.billing_is_service_role() returns boolean
language sql stable
set search_path to 'public'
as $$
  select public.is_service_role()
$$;

-- Takes money from a wallet under its row lock: down to minus its credit
-- limit, no further. The refusal carries what was available (and the
-- wallet's name where the desk shows it) as JSON after the code word.
create function public.debit_wallet(p_account_id text, p_amount numeric, p_at timestamptz, p_name_in_refusal boolean)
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

-- Every amount is checked before anything is written: money, and going the
-- way the call means (a deposit adds, a charge takes away).
create function public.deposit_to_wallet(p_account jsonb, p_ledger jsonb) returns numeric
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

create function public.log_external_department_charge(p_charge jsonb, p_ledger jsonb) returns void
language plpgsql
set search_path to 'public'
as $$
begin
  if not public.rows_hold_money(p_charge, 'amount', 0) then
    raise exception 'INVALID_CHARGE_AMOUNT';
  end if;
  if not public.rows_hold_money(p_ledger, 'amount') then
    raise exception 'INVALID_LEDGER_AMOUNT';
  end if;
  if p_charge ->> 'payment_method' = 'wallet' and p_charge ->> 'billing_account_id' is not null then
    perform public.debit_wallet(p_charge ->> 'billing_account_id', coalesce((p_charge ->> 'amount')::numeric, 0),
                                (p_charge ->> 'created_at')::timestamptz, false);
    if p_ledger is not null and jsonb_typeof(p_ledger) <> 'null' then
      perform public.insert_json_rows('public.billing_ledger_transactions', p_ledger);
    end if;
  end if;
  if p_charge is null or jsonb_typeof(p_charge) = 'null'
     or not public.insert_json_rows('public.external_department_charges', p_charge) then
    raise exception 'EMPTY_CHARGE_ROW';
  end if;
end
$$;

create function public.billing_accounts_close_guard() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if public.billing_is_service_role() then
    return new;
  end if;
  if new.closed_at is not null and old.closed_at is null then
    if coalesce(new.balance, 0) <> 0 then
      raise exception 'BILLING_ACCOUNT_NOT_EMPTY: refund or settle the balance before closing';
    end if;
    -- The database's clock, not the writer's, says when a wallet closed.
    new.closed_at := now();
  elsif new.closed_at is not null and new.balance is distinct from old.balance then
    raise exception 'BILLING_ACCOUNT_CLOSED: this wallet is closed';
  end if;
  if new.closed_at is null then
    new.closed_reason := null;
    new.closed_by := null;
  end if;
  return new;
end
$$;

create function public.billing_accounts_delete_guard() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if public.billing_is_service_role() then
    return old;
  end if;
  if exists (select 1 from public.billing_ledger_transactions t where t.billing_account_id = old.id)
     or exists (select 1 from public.patients p where p.billing_account_id = old.id and p.payment_method = 'wallet') then
    raise exception 'BILLING_ACCOUNT_HAS_HISTORY: a wallet with transactions can only be closed';
  end if;
  return old;
end
$$;

create function public.billing_ledger_open_guard() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if public.billing_is_service_role() then
    return new;
  end if;
  if exists (select 1 from public.billing_accounts b where b.id = new.billing_account_id and b.closed_at is not null) then
    raise exception 'BILLING_ACCOUNT_CLOSED: this wallet is closed';
  end if;
  return new;
end
$$;

create function public.billing_owner_uuid_fill() returns trigger
language plpgsql
set search_path to 'public'
as $$
declare
  v_owner record;
begin
  if new.owner_patient_id is not null and (new.owner_patient_uuid is null or new.owner_profile_uuid is null) then
    select p.uuid, p.patient_profile_uuid into v_owner from public.patients p where p.id = new.owner_patient_id;
    new.owner_patient_uuid := v_owner.uuid;
    new.owner_profile_uuid := v_owner.patient_profile_uuid;
  end if;
  return new;
end
$$;

create table public.billing_accounts (
  id uuid not null,
  organization_id uuid not null,
  name text not null,
  owner_patient_id bigint not null,
  balance numeric default 0.0,
  credit_limit numeric default 0.0,
  type text not null,
  created_at timestamptz not null default timezone('utc'::text, now()),
  updated_at timestamptz not null default timezone('utc'::text, now()),
  owner_patient_uuid uuid,
  owner_profile_uuid uuid,
  billing_cycle text not null default 'none',
  statement_day integer,
  terms_days integer,
  closed_at timestamptz,
  closed_reason text,
  closed_by text,
  constraint billing_accounts_pkey primary key (id),
  constraint billing_accounts_organization_id_id_key unique (organization_id, id),
  constraint billing_accounts_cycle_check check (
    billing_cycle = any (array['none', 'monthly'])
    and (statement_day is null or statement_day between 1 and 28))
);
create index billing_accounts_org_updated_at_idx on public.billing_accounts using btree (organization_id, updated_at);
create index idx_billing_accounts_owner on public.billing_accounts using btree (owner_patient_id);

create table public.billing_ledger_transactions (
  id uuid not null,
  organization_id uuid not null,
  billing_account_id uuid not null,
  patient_id bigint,
  type text not null,
  amount numeric not null,
  description text not null,
  reference_id text,
  payment_method text,
  created_by text,
  created_at timestamptz not null default timezone('utc'::text, now()),
  patient_uuid uuid,
  constraint billing_ledger_transactions_pkey primary key (id)
);
create index billing_ledger_transactions_org_created_at_idx
  on public.billing_ledger_transactions using btree (organization_id, created_at);
create index billing_ledger_transactions_patient_uuid_idx on public.billing_ledger_transactions using btree (patient_uuid);
create index idx_billing_ledger_account on public.billing_ledger_transactions using btree (billing_account_id);

create table public.external_department_charges (
  id uuid not null,
  organization_id uuid not null,
  patient_id bigint not null,
  billing_account_id uuid,
  department text not null,
  receipt_number text not null,
  amount numeric not null,
  payment_method text not null,
  status text default 'paid',
  description text,
  created_by text,
  created_at timestamptz not null default timezone('utc'::text, now()),
  patient_uuid uuid,
  constraint external_department_charges_pkey primary key (id)
);
create index external_department_charges_org_created_at_idx
  on public.external_department_charges using btree (organization_id, created_at);
create index idx_external_charges_account on public.external_department_charges using btree (billing_account_id);
create index idx_external_charges_patient on public.external_department_charges using btree (patient_id);

create trigger billing_accounts_close_guard before update on public.billing_accounts
  for each row execute function public.billing_accounts_close_guard();
create trigger billing_accounts_delete_guard before delete on public.billing_accounts
  for each row execute function public.billing_accounts_delete_guard();
create trigger zz_billing_owner_uuid_fill before insert or update on public.billing_accounts
  for each row execute function public.billing_owner_uuid_fill();
create trigger billing_ledger_open_guard before insert on public.billing_ledger_transactions
  for each row execute function public.billing_ledger_open_guard();
create trigger zz_patient_uuid_fill before insert or update on public.billing_ledger_transactions
  for each row execute function public.patient_uuid_fill();
create trigger zz_patient_uuid_fill before insert or update on public.external_department_charges
  for each row execute function public.patient_uuid_fill();

alter table public.billing_accounts
  add constraint billing_accounts_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade,
  add constraint billing_accounts_owner_patient_id_fkey foreign key (organization_id, owner_patient_id)
    references public.patients (organization_id, id) on delete cascade;
alter table public.billing_ledger_transactions
  add constraint billing_ledger_transactions_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade,
  add constraint billing_ledger_transactions_billing_account_id_fkey foreign key (organization_id, billing_account_id)
    references public.billing_accounts (organization_id, id) on delete cascade,
  add constraint billing_ledger_transactions_patient_id_fkey foreign key (organization_id, patient_id)
    references public.patients (organization_id, id) on delete set null (patient_id);
alter table public.external_department_charges
  add constraint external_department_charges_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade,
  add constraint external_department_charges_patient_id_fkey foreign key (organization_id, patient_id)
    references public.patients (organization_id, id) on delete cascade,
  add constraint external_department_charges_billing_account_id_fkey foreign key (organization_id, billing_account_id)
    references public.billing_accounts (organization_id, id) on delete set null (billing_account_id);
-- A visit names its wallet without a foreign key, so that a wallet can go
-- without touching the visits that named it.
create trigger patients_billing_account_same_clinic
  before insert or update of billing_account_id, organization_id on public.patients
  for each row execute function public.refuse_other_clinics_reference('billing_account_id', 'wallet');

alter table public.billing_accounts enable row level security;
alter table public.billing_ledger_transactions enable row level security;
alter table public.external_department_charges enable row level security;

-- A desk never deletes wallets, ledger entries or charges directly: a wallet
-- is closed instead.
select pg_temp.create_org_policies(t, array['read_org', 'insert_org', 'update_org'])
  from unnest(array['billing_accounts', 'billing_ledger_transactions', 'external_department_charges']) t;

grant select, insert, update, delete
  on public.billing_accounts, public.billing_ledger_transactions, public.external_department_charges
  to anon, authenticated, service_role;

grant execute on function public.billing_is_service_role(), public.debit_wallet(text, numeric, timestamptz, boolean),
  public.deposit_to_wallet(jsonb, jsonb), public.log_external_department_charge(jsonb, jsonb),
  public.billing_accounts_close_guard(), public.billing_accounts_delete_guard(), public.billing_ledger_open_guard(),
  public.billing_owner_uuid_fill()
  to anon, authenticated, service_role;
