-- Catalogue and referrers: the clinic's own tests and packages, its price
-- list, antibiotic panels and radiology templates; the doctors and
-- facilities that refer patients, and the payouts of their commissions. The
-- commission owed on a visit lives on the visit (patients.commission_*); a
-- payout settles a batch of visits.

-- Records one commission payout and settles the visits it names. Runs with
-- the caller's rights, so the caller's policies decide which visits it sees.
-- A payout must settle every visit it names: when another desk paid one of
-- them meanwhile (or it is not this clinic's), the whole call is refused, so
-- no payout ever claims money for visits it does not hold. It must name a
-- visit at all, pay money (zero or more) and count no fewer than no visits.
create function public.record_commission_payout(p_payout jsonb, p_patient_ids bigint[]) returns jsonb
language plpgsql
set search_path to 'public'
as $$
declare
  v_payout jsonb := case when p_payout is null or pg_catalog.jsonb_typeof(p_payout) = 'null' then null
                         else p_payout end;
  v_id uuid := (v_payout ->> 'id')::uuid;
  v_org uuid := (v_payout ->> 'organization_id')::uuid;
  v_paid_at timestamptz := (v_payout ->> 'paid_at')::timestamptz;
  v_named integer;
  v_linked integer;
begin
  if v_id is null or v_org is null then
    raise exception 'EMPTY_PAYOUT_ROW';
  end if;
  if not exists (select 1 from pg_catalog.unnest(p_patient_ids) i where i is not null) then
    raise exception 'NO_PAYOUT_VISITS';
  end if;
  if not public.rows_hold_money(v_payout, 'amount', 0) then
    raise exception 'INVALID_PAYOUT_AMOUNT';
  end if;
  if v_payout ? 'entry_count' and pg_catalog.jsonb_typeof(v_payout -> 'entry_count') <> 'null'
     and coalesce(public.numeric_or_null(v_payout ->> 'entry_count') not between 0 and 2147483647
                  or public.numeric_or_null(v_payout ->> 'entry_count') % 1 <> 0, true) then
    raise exception 'INVALID_ENTRY_COUNT';
  end if;
  perform public.insert_json_rows('public.commission_payouts'::regclass, v_payout);

  select count(distinct i) into v_named from pg_catalog.unnest(p_patient_ids) i where i is not null;
  update public.patients p
     set commission_status = 'paid',
         commission_paid_at = v_paid_at,
         commission_payout_id = v_id,
         updated_at = now()
   where p.organization_id = v_org
     and p.id = any (p_patient_ids)
     and p.commission_status is distinct from 'paid';
  get diagnostics v_linked = row_count;
  if v_linked < v_named then
    raise exception 'COMMISSION_NOT_OWED: % of % visits are already paid or not of this clinic',
      v_named - v_linked, v_named;
  end if;
  return pg_catalog.jsonb_build_object('payout_id', v_id, 'linked', v_linked);
end
$$;

create table public.custom_tests (
  id text not null,
  organization_id uuid not null,
  name text not null,
  department text not null,
  category text not null,
  specimen text not null,
  parameters jsonb not null default '[]'::jsonb,
  is_active boolean not null default true,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  kind text not null default 'investigation',
  investigation_ids jsonb not null default '[]'::jsonb,
  uuid uuid not null default public.uuid_generate_v7(),
  loinc_code text,
  constraint custom_tests_pkey primary key (organization_id, id),
  constraint custom_tests_uuid_key unique (uuid),
  constraint custom_tests_department_check check (department = any (array['lab', 'radiology'])),
  constraint custom_tests_kind_check check (kind = any (array['investigation', 'package']))
);
create index custom_tests_org_updated_at_idx on public.custom_tests using btree (organization_id, updated_at);
create index idx_custom_tests_organization_id on public.custom_tests using btree (organization_id);

-- One price per test and clinic; registration copies the price and the
-- commission and bonus rules onto each ordered test, so a later change here
-- never touches past visits.
create table public.test_prices (
  id uuid not null default gen_random_uuid(),
  organization_id uuid not null,
  test_id text not null,
  test_name text not null,
  price numeric default 0,
  commission_type text default 'percentage',
  commission_value numeric default 0.0,
  updated_at timestamptz not null default now(),
  average_cost numeric not null default 0,
  staff_bonus_type text not null default 'none',
  staff_bonus_value numeric not null default 0,
  constraint test_prices_pkey primary key (id),
  constraint test_prices_organization_id_test_id_key unique (organization_id, test_id),
  constraint test_prices_average_cost_nonnegative check (average_cost >= 0),
  constraint test_prices_staff_bonus_type_valid check (staff_bonus_type = any (array['none', 'flat', 'percentage'])),
  constraint test_prices_staff_bonus_value_nonnegative check (staff_bonus_value >= 0),
  -- What registration bills and pays commission on: never below zero, never
  -- past what the readers carry as kobo, and a percentage of at most 100.
  constraint test_prices_price_in_range check (price is null or public.is_money(price, 0)),
  constraint test_prices_commission_value_in_range check (
    commission_value is null
    or (public.is_money(commission_value, 0) and (commission_type is distinct from 'percentage'
                                                  or commission_value <= 100)))
);
create index test_prices_org_updated_at_idx on public.test_prices using btree (organization_id, updated_at);

create table public.antibiotic_panels (
  organization_id uuid not null,
  gram text not null,
  antibiotics jsonb not null default '[]'::jsonb,
  updated_at timestamptz not null default now(),
  constraint antibiotic_panels_pkey primary key (organization_id, gram),
  constraint antibiotic_panels_gram_check check (gram = any (array['positive', 'negative']))
);
create index antibiotic_panels_org_updated_at_idx on public.antibiotic_panels using btree (organization_id, updated_at);

create table public.radiology_templates (
  id uuid not null default gen_random_uuid(),
  organization_id uuid not null,
  key text not null,
  name text not null,
  findings text not null,
  impression text not null,
  created_at timestamptz default now(),
  created_by uuid,
  updated_at timestamptz default now(),
  constraint radiology_templates_pkey primary key (id)
);
create index idx_radiology_templates_organization_id on public.radiology_templates using btree (organization_id);
create index radiology_templates_org_updated_at_idx on public.radiology_templates using btree (organization_id, updated_at);

create table public.referring_facilities (
  id uuid not null default gen_random_uuid(),
  organization_id uuid not null,
  name text not null,
  address text,
  phone text,
  email text,
  is_active boolean default true,
  created_at timestamptz default now(),
  updated_at timestamptz default now(),
  constraint referring_facilities_pkey primary key (id),
  constraint referring_facilities_organization_id_id_key unique (organization_id, id)
);
create index idx_referring_facilities_organization_id on public.referring_facilities using btree (organization_id);
create index referring_facilities_org_updated_at_idx on public.referring_facilities using btree (organization_id, updated_at);

create table public.referring_doctors (
  id uuid not null default gen_random_uuid(),
  organization_id uuid not null,
  facility_id uuid,
  name text not null,
  phone text,
  email text,
  is_active boolean default true,
  created_at timestamptz default now(),
  updated_at timestamptz default now(),
  constraint referring_doctors_pkey primary key (id),
  constraint referring_doctors_organization_id_id_key unique (organization_id, id)
);
create index idx_referring_doctors_facility_id on public.referring_doctors using btree (facility_id);
create index idx_referring_doctors_organization_id on public.referring_doctors using btree (organization_id);
create index referring_doctors_org_updated_at_idx on public.referring_doctors using btree (organization_id, updated_at);

-- Append-only: a payout is undone by a further row whose reverses_id names it.
create table public.commission_payouts (
  id uuid not null,
  organization_id uuid not null,
  referrer_type text not null,
  referrer_id text not null,
  referrer_name text not null,
  amount numeric not null,
  entry_count integer not null,
  method text not null,
  reference text,
  paid_at timestamptz not null,
  authorised_by_profile_id uuid,
  authorised_by_name text,
  voucher_number text not null,
  reverses_id uuid,
  note text,
  created_at timestamptz not null default now(),
  constraint commission_payouts_pkey primary key (id),
  constraint commission_payouts_referrer_type_check check (referrer_type = any (array['doctor', 'facility'])),
  constraint commission_payouts_method_check check (method = any (array['cash', 'pos', 'transfer', 'cheque']))
);
create index commission_payouts_org_at_idx on public.commission_payouts using btree (organization_id, paid_at desc);
create index commission_payouts_org_created_at_idx on public.commission_payouts using btree (organization_id, created_at);
create index commission_payouts_referrer_idx
  on public.commission_payouts using btree (organization_id, referrer_type, referrer_id, paid_at desc);
create unique index commission_payouts_voucher_idx on public.commission_payouts using btree (organization_id, voucher_number);

create trigger zz_identity_uuid_fill before insert or update on public.custom_tests
  for each row execute function public.identity_uuid_fill();
-- A payout keeps its payee's id as text, which outlives the referrer's row;
-- while that row exists it must be the clinic's own.
create trigger commission_payouts_referrer_same_clinic
  before insert or update of referrer_id, organization_id on public.commission_payouts
  for each row execute function public.refuse_other_clinics_reference('referrer_id', 'doctor', 'facility');
create trigger patients_commission_payout_same_clinic
  before insert or update of commission_payout_id, organization_id on public.patients
  for each row execute function public.refuse_other_clinics_reference('commission_payout_id', 'payout');

alter table public.custom_tests
  add constraint custom_tests_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade;
alter table public.test_prices
  add constraint test_prices_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade;
alter table public.antibiotic_panels
  add constraint antibiotic_panels_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade;
alter table public.radiology_templates
  add constraint radiology_templates_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade,
  add constraint radiology_templates_created_by_fkey foreign key (created_by)
    references auth.users (id) on delete set null;
alter table public.referring_facilities
  add constraint referring_facilities_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade;
alter table public.referring_doctors
  add constraint referring_doctors_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade,
  add constraint referring_doctors_facility_id_fkey foreign key (organization_id, facility_id)
    references public.referring_facilities (organization_id, id) on delete set null (facility_id);
alter table public.commission_payouts
  add constraint commission_payouts_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade,
  add constraint commission_payouts_authorised_by_profile_id_fkey foreign key (authorised_by_profile_id)
    references public.profiles (id) on delete set null,
  add constraint commission_payouts_reverses_id_fkey foreign key (reverses_id)
    references public.commission_payouts (id) on delete set null;
alter table public.patients
  add constraint patients_referring_doctor_id_fkey foreign key (organization_id, referring_doctor_id)
    references public.referring_doctors (organization_id, id) on delete set null (referring_doctor_id),
  add constraint patients_referring_facility_id_fkey foreign key (organization_id, referring_facility_id)
    references public.referring_facilities (organization_id, id) on delete set null (referring_facility_id);

alter table public.custom_tests enable row level security;
alter table public.test_prices enable row level security;
alter table public.antibiotic_panels enable row level security;
alter table public.radiology_templates enable row level security;
alter table public.referring_facilities enable row level security;
alter table public.referring_doctors enable row level security;
alter table public.commission_payouts enable row level security;

select pg_temp.create_org_policies(t, array['read_org', 'insert_org', 'update_org', 'delete_org'])
  from unnest(array['antibiotic_panels', 'radiology_templates', 'referring_doctors', 'referring_facilities',
                    'test_prices']) t;
select pg_temp.create_org_policies('custom_tests', array['read_org', 'delete_org']);
-- Payouts are history: never changed or deleted through a request.
select pg_temp.create_org_policies('commission_payouts', array['read_org', 'insert_org']);

-- Only an admin puts a test on the menu; anyone of the clinic may save a
-- retired one.
create policy custom_tests_insert_org on public.custom_tests
  for insert to authenticated
  with check (organization_id = public.get_my_org_id() and (is_active is not true or public.is_admin()));
create policy custom_tests_update_org on public.custom_tests
  for update to authenticated
  using (organization_id = public.get_my_org_id())
  with check (organization_id = public.get_my_org_id() and (is_active is not true or public.is_admin()));

grant select, insert, update, delete on public.custom_tests, public.test_prices, public.antibiotic_panels,
  public.radiology_templates, public.referring_facilities, public.referring_doctors, public.commission_payouts
  to anon, authenticated, service_role;

grant execute on function public.record_commission_payout(jsonb, bigint[]) to anon, authenticated, service_role;
