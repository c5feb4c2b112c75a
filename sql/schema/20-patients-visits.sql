-- Patients and their work: a person (patient_profiles, with the MRN), a visit
-- (patients: despite the name, one row per registration slip) and the tests
-- ordered on a visit (patient_tests). Numbers come from the numbering area;
-- the money columns of a visit are caches kept by the payment and write-off
-- functions.
--
-- Completed by later areas: the foreign keys of patients.referring_doctor_id
-- and patients.referring_facility_id (referrers), the index patients_wa_id_idx
-- on public.wa_id_of(phone) (front desk), the table public.whatsapp_links that
-- the phone-change trigger writes (portal), the change-tracking triggers, and
-- zz_identity_uuid_fill on custom_tests (catalogue).

-- Stable identity: a row keeps the uuid it was born with, whatever a writer
-- sends; rows elsewhere and in other databases point at it.
create function public.identity_uuid_fill() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if tg_op = 'INSERT' then
    if new.uuid is null then
      new.uuid := public.uuid_generate_v7();
    end if;
  elsif new.uuid is null then
    new.uuid := old.uuid;
  elsif old.uuid is not null and new.uuid <> old.uuid then
    raise exception 'UUID_IMMUTABLE: % row % already has uuid %', tg_table_name, old.id, old.uuid;
  end if;
  return new;
end
$$;

create function public.patients_fk_uuid_fill() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if new.patient_profile_uuid is null and new.patient_profile_id is not null then
    new.patient_profile_uuid := (select pp.uuid from public.patient_profiles pp where pp.id = new.patient_profile_id);
  end if;
  return new;
end
$$;

create function public.patients_mrn_fill() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if new.mrn is null and new.patient_profile_id is not null then
    new.mrn := (select pp.mrn from public.patient_profiles pp where pp.id = new.patient_profile_id);
  end if;
  return new;
end
$$;

-- A person inserted without an MRN gets the clinic's next one. Only on insert:
-- an update never allocates.
create function public.patient_profiles_mrn_fill() returns trigger
language plpgsql security definer
set search_path to 'public'
as $$
begin
  if new.mrn is null then
    new.mrn := public.allocate_mrn(new.organization_id);
  end if;
  return new;
end
$$;

create function public.patient_uuid_fill() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if new.patient_uuid is null and new.patient_id is not null then
    new.patient_uuid := (select p.uuid from public.patients p where p.id = new.patient_id);
  end if;
  return new;
end
$$;

-- The registering staff member cannot be forged or moved by a desk: a
-- signed-in writer is recorded as itself; without a caller (service role,
-- sync) the written value stays.
create function public.enforce_patient_payment_receiver() returns trigger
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

-- A result link sent to an old number stops working when the visit's phone
-- really changes.
create function public.expire_report_links_on_phone_change() returns trigger
language plpgsql security definer
set search_path to 'public'
as $$
begin
  if new.phone is distinct from old.phone then
    update public.whatsapp_links l
       set expires_at = now()
     where l.kind = 'report' and l.subject_id = new.id::text and l.expires_at > now();
  end if;
  return new;
end
$$;

create table public.patient_profiles (
  id bigint not null,
  organization_id uuid not null,
  first_name text not null,
  surname text not null,
  middle_name text,
  phone text,
  email text,
  address text,
  sex text,
  created_at timestamptz not null default timezone('utc'::text, now()),
  updated_at timestamptz not null default timezone('utc'::text, now()),
  uuid uuid not null default public.uuid_generate_v7(),
  mrn text,
  outstanding_balance numeric not null default 0,
  constraint patient_profiles_pkey primary key (id),
  constraint patient_profiles_organization_id_id_key unique (organization_id, id),
  constraint patient_profiles_uuid_key unique (uuid)
);
create unique index patient_profiles_org_mrn_key on public.patient_profiles using btree (organization_id, mrn)
  where mrn is not null;
create index patient_profiles_org_updated_at_idx on public.patient_profiles using btree (organization_id, updated_at);

create table public.patients (
  id bigint not null,
  patient_profile_id bigint,
  slip_number text not null,
  first_name text not null,
  surname text not null,
  middle_name text,
  age text not null,
  sex text not null,
  phone text not null,
  email text,
  address text,
  referred_by text,
  referring_facility text,
  referring_doctor_id uuid,
  referring_facility_id uuid,
  commission_assigned boolean default false,
  commission_type text,
  commission_value numeric,
  commission_amount numeric,
  commission_status text,
  commission_paid_at timestamptz,
  commission_paid_notes text,
  total_amount numeric default 0.0,
  discount_type text default 'none',
  discount_value numeric default 0.0,
  discount_amount numeric default 0.0,
  net_amount numeric default 0.0,
  paid_amount numeric default 0.0,
  payment_status text default 'paid',
  payment_method text default 'cash',
  organization_id uuid not null,
  billing_account_id uuid,
  registered_at timestamptz not null default timezone('utc'::text, now()),
  updated_at timestamptz not null default timezone('utc'::text, now()),
  received_by_profile_id uuid,
  uuid uuid not null default public.uuid_generate_v7(),
  patient_profile_uuid uuid,
  mrn text,
  written_off_amount numeric not null default 0,
  commission_payout_id uuid,
  constraint patients_pkey primary key (id),
  constraint patients_organization_id_id_key unique (organization_id, id),
  constraint patients_uuid_key unique (uuid)
);
create index idx_patients_billing_account_id on public.patients using btree (billing_account_id);
create index idx_patients_organization_id on public.patients using btree (organization_id);
create index idx_patients_patient_profile_id on public.patients using btree (patient_profile_id);
create index patients_org_mrn_idx on public.patients using btree (organization_id, mrn);
create unique index patients_org_slip_number_key on public.patients using btree (organization_id, slip_number)
  where slip_number is not null;
create index patients_org_updated_at_idx on public.patients using btree (organization_id, updated_at);
create index patients_patient_profile_uuid_idx on public.patients using btree (patient_profile_uuid);
-- The patient portal finds an e-mail patient's visits at every clinic by the
-- address as stored, trimmed and lower-cased.
create index if not exists patients_email_norm_idx on public.patients using btree (lower(btrim(email))) where email is not null;
create index patients_receiver_org_registered_idx
  on public.patients using btree (received_by_profile_id, organization_id, registered_at desc)
  where received_by_profile_id is not null;
create index patients_unsettled_idx on public.patients using btree (organization_id, registered_at)
  where payment_status = any (array['unpaid', 'partial']);
-- The dashboard reads the newest unpaid visits and the oldest pending
-- commissions of any age, each by the very condition of its index, so a
-- clinic with few of them reads only those.
create index patients_org_unpaid_idx on public.patients using btree (organization_id, registered_at)
  where coalesce(payment_status, 'paid') <> 'paid';
create index patients_org_pending_commission_idx on public.patients using btree (organization_id, registered_at)
  where commission_assigned = true and commission_status = 'pending';

create table public.patient_tests (
  id uuid not null default gen_random_uuid(),
  patient_id bigint not null,
  test_id text not null,
  test_name text not null,
  department text not null,
  status text,
  specimen text,
  results jsonb,
  notes text,
  completed_by text,
  completed_at timestamptz,
  created_at timestamptz not null default timezone('utc'::text, now()),
  organization_id uuid,
  completed_by_signature_url text,
  completed_by_title text,
  price numeric default 0.0,
  commission_type text default 'none',
  commission_value numeric default 0.0,
  commission_amount numeric default 0.0,
  updated_at timestamptz not null default timezone('utc'::text, now()),
  package_id text,
  package_name text,
  average_cost numeric not null default 0,
  staff_bonus_type text not null default 'none',
  staff_bonus_value numeric not null default 0,
  staff_bonus_amount numeric not null default 0,
  completed_by_profile_id uuid,
  patient_uuid uuid,
  definition_snapshot jsonb,
  constraint patient_tests_pkey primary key (id),
  constraint patient_tests_financial_snapshots_nonnegative check (
    average_cost >= 0 and staff_bonus_value >= 0 and staff_bonus_amount >= 0),
  constraint patient_tests_staff_bonus_type_valid check (
    staff_bonus_type = any (array['none', 'flat', 'percentage']))
);
create index idx_patient_tests_organization_id on public.patient_tests using btree (organization_id);
create index idx_patient_tests_package on public.patient_tests using btree (organization_id, package_id)
  where package_id is not null;
create index idx_patient_tests_patient_id on public.patient_tests using btree (patient_id);
create index patient_tests_org_updated_at_idx on public.patient_tests using btree (organization_id, updated_at);
create index patient_tests_patient_uuid_idx on public.patient_tests using btree (patient_uuid);
-- The dashboard's tests completed in a window, whatever their status, and its
-- tests not completed, of any age.
create index patient_tests_org_completed_idx on public.patient_tests using btree (organization_id, completed_at);
create index patient_tests_org_open_idx on public.patient_tests using btree (organization_id)
  where status <> 'completed';

-- BEFORE triggers of one event fire in name order: the zz_ fills run after
-- every guard and stamp, the identity first, then the person's uuid, then the
-- MRN copy.
create trigger patients_payment_receiver_guard
  before insert or update of received_by_profile_id on public.patients
  for each row execute function public.enforce_patient_payment_receiver();
create trigger patients_phone_change_expires_links
  after update of phone on public.patients
  for each row execute function public.expire_report_links_on_phone_change();
create trigger zz_identity_uuid_fill before insert or update on public.patients
  for each row execute function public.identity_uuid_fill();
create trigger zz_patients_fk_uuid_fill before insert or update on public.patients
  for each row execute function public.patients_fk_uuid_fill();
create trigger zz_patients_mrn_fill before insert or update on public.patients
  for each row execute function public.patients_mrn_fill();
create trigger zz_identity_uuid_fill before insert or update on public.patient_profiles
  for each row execute function public.identity_uuid_fill();
create trigger zz_patient_profiles_mrn_fill before insert on public.patient_profiles
  for each row execute function public.patient_profiles_mrn_fill();
create trigger zz_patient_uuid_fill before insert or update on public.patient_tests
  for each row execute function public.patient_uuid_fill();

alter table public.patient_profiles
  add constraint patient_profiles_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade;
-- A row names a visit, a person, a wallet or a referrer of its own clinic
-- only: foreign keys ignore row-level security, so each such reference is
-- keyed on (organization_id, id) of the row it names.
alter table public.patients
  add constraint patients_patient_profile_id_fkey foreign key (organization_id, patient_profile_id)
    references public.patient_profiles (organization_id, id) on delete set null (patient_profile_id),
  add constraint patients_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade,
  add constraint patients_received_by_profile_id_fkey foreign key (received_by_profile_id)
    references public.profiles (id) on delete set null;
-- A test's clinic may be null (rows from before it was kept); the key on the
-- visit alone still holds for those.
alter table public.patient_tests
  add constraint patient_tests_patient_id_fkey foreign key (patient_id)
    references public.patients (id) on delete cascade,
  add constraint patient_tests_organization_id_patient_id_fkey foreign key (organization_id, patient_id)
    references public.patients (organization_id, id) on delete cascade,
  add constraint patient_tests_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade,
  add constraint patient_tests_completed_by_profile_id_fkey foreign key (completed_by_profile_id)
    references public.profiles (id) on delete set null;

alter table public.patient_profiles enable row level security;
alter table public.patients enable row level security;
alter table public.patient_tests enable row level security;

select pg_temp.create_org_policies(t, array['read_org', 'insert_org', 'update_org', 'delete_org'])
  from unnest(array['patient_profiles', 'patients', 'patient_tests']) t;

grant select, insert, update, delete on public.patient_profiles, public.patients, public.patient_tests
  to anon, authenticated, service_role;

-- Trigger functions are not meant to be called directly; the triggers fire
-- whatever EXECUTE says.
revoke all on function public.enforce_patient_payment_receiver(), public.patient_profiles_mrn_fill(),
  public.expire_report_links_on_phone_change()
  from public, anon;
grant execute on function public.enforce_patient_payment_receiver() to service_role;
grant execute on function public.patient_profiles_mrn_fill(), public.expire_report_links_on_phone_change()
  to authenticated, service_role;
grant execute on function public.identity_uuid_fill(), public.patients_fk_uuid_fill(), public.patients_mrn_fill(),
  public.patient_uuid_fill()
  to anon, authenticated, service_role;
