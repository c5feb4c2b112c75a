-- Debts: every amount written off a visit and every reinstatement of one
-- (write_offs), every attempt to reach a debtor (debt_contacts), and the
-- clinic's record of who changed what (audit_log), written by every area in
-- the same transaction as the change it describes.

-- Rewrites the visit's written-off cache and the person's debt. The paid
-- figure is the visit's paid_amount cache, kept by the payment functions.
create function public.refresh_visit_outstanding(p_patient_id bigint) returns jsonb
language plpgsql
set search_path to 'public'
as $$
declare
  v_net numeric;
  v_paid numeric;
  v_profile bigint;
  v_written numeric;
  v_owed numeric;
begin
  select coalesce(p.net_amount, 0), coalesce(p.paid_amount, 0), p.patient_profile_id
    into v_net, v_paid, v_profile
    from public.patients p where p.id = p_patient_id
     for update;
  if not found then
    raise exception 'VISIT_NOT_FOUND';
  end if;
  select coalesce(sum(w.amount), 0) into v_written from public.write_offs w where w.patient_id = p_patient_id;
  update public.patients set written_off_amount = round(v_written, 2), updated_at = now() where id = p_patient_id;
  v_owed := public.refresh_profile_outstanding(v_profile);
  return jsonb_build_object('written_off_amount', round(v_written, 2),
                            'outstanding', greatest(round(v_net - v_paid - v_written, 2), 0),
                            'profile_outstanding', v_owed);
end
$$;

-- Writes amounts off one visit under its row lock, which it shares with the
-- payment functions: a visit never reads as overpaid through write-offs.
-- Reinstatements (a sum of zero or less) are never refused.
create function public.apply_write_off(p_rows jsonb) returns jsonb
language plpgsql
set search_path to 'public'
as $$
declare
  v_visit bigint := public.visit_of_rows(p_rows, 'NO_WRITE_OFFS');
  v_net numeric;
  v_paid numeric;
  v_written numeric;
  v_adding numeric;
begin
  if not public.rows_hold_money(p_rows, 'amount') then
    raise exception 'INVALID_WRITE_OFF_AMOUNT';
  end if;
  v_adding := public.amount_of_rows(p_rows);
  select coalesce(p.net_amount, 0), coalesce(p.paid_amount, 0) into v_net, v_paid
    from public.patients p where p.id = v_visit
     for update;
  if not found then
    raise exception 'VISIT_NOT_FOUND';
  end if;
  select coalesce(sum(w.amount), 0) into v_written from public.write_offs w where w.patient_id = v_visit;
  if v_adding > 0 and v_paid + v_written + v_adding > v_net + 0.005 then
    raise exception using message = 'OVER_WRITE_OFF:'
      || jsonb_build_object('outstanding', greatest(v_net - v_paid - v_written, 0), 'attempted', v_adding)::text;
  end if;
  if not public.insert_json_rows('public.write_offs', p_rows) then
    raise exception 'EMPTY_WRITE_OFF_ROW';
  end if;
  return public.refresh_visit_outstanding(v_visit);
end
$$;

create table public.write_offs (
  id uuid not null,
  organization_id uuid not null,
  patient_id bigint not null,
  patient_profile_id bigint,
  amount numeric not null,
  category text not null,
  reason text not null,
  approved_by_profile_id uuid,
  approved_by_name text,
  written_off_at timestamptz not null,
  reverses_id uuid,
  created_at timestamptz not null default now(),
  constraint write_offs_pkey primary key (id),
  constraint write_offs_category_check check (
    category = any (array['uncontactable', 'hardship', 'goodwill', 'disputed', 'staff_error']))
);
create index write_offs_org_at_idx on public.write_offs using btree (organization_id, written_off_at desc);
create index write_offs_org_created_at_idx on public.write_offs using btree (organization_id, created_at);
create index write_offs_patient_idx on public.write_offs using btree (patient_id);

create table public.debt_contacts (
  id uuid not null,
  organization_id uuid not null,
  patient_id bigint not null,
  patient_profile_id bigint,
  contacted_at timestamptz not null,
  contacted_by_profile_id uuid,
  contacted_by_name text,
  outcome text not null,
  promised_amount numeric,
  promised_on date,
  note text,
  created_at timestamptz not null default now(),
  constraint debt_contacts_pkey primary key (id),
  constraint debt_contacts_outcome_check check (
    outcome = any (array['promised', 'no_answer', 'wrong_number', 'disputed', 'refused', 'whatsapp_reminder']))
);
create index debt_contacts_org_at_idx on public.debt_contacts using btree (organization_id, contacted_at desc);
create index debt_contacts_org_created_at_idx on public.debt_contacts using btree (organization_id, created_at);
create index debt_contacts_patient_idx on public.debt_contacts using btree (patient_id, contacted_at desc);

-- No foreign key to the clinic: its entries outlive the clinic row.
create table public.audit_log (
  id uuid not null,
  organization_id uuid not null,
  actor_id uuid,
  actor_name text,
  action text not null,
  entity_type text not null,
  entity_id text not null,
  entity_label text,
  before jsonb,
  after jsonb,
  reason text,
  reverses_id uuid,
  origin text not null,
  created_at timestamptz not null default now(),
  constraint audit_log_pkey primary key (id)
);
create index audit_log_org_created_at_idx on public.audit_log using btree (organization_id, created_at);
create index audit_log_org_created_idx on public.audit_log using btree (organization_id, created_at desc);

alter table public.write_offs
  add constraint write_offs_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade,
  add constraint write_offs_patient_id_fkey foreign key (organization_id, patient_id)
    references public.patients (organization_id, id) on delete cascade,
  add constraint write_offs_patient_profile_id_fkey foreign key (organization_id, patient_profile_id)
    references public.patient_profiles (organization_id, id) on delete set null (patient_profile_id),
  add constraint write_offs_approved_by_profile_id_fkey foreign key (approved_by_profile_id)
    references public.profiles (id) on delete set null,
  add constraint write_offs_reverses_id_fkey foreign key (reverses_id)
    references public.write_offs (id) on delete set null;
alter table public.debt_contacts
  add constraint debt_contacts_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade,
  add constraint debt_contacts_patient_id_fkey foreign key (organization_id, patient_id)
    references public.patients (organization_id, id) on delete cascade,
  add constraint debt_contacts_patient_profile_id_fkey foreign key (organization_id, patient_profile_id)
    references public.patient_profiles (organization_id, id) on delete set null (patient_profile_id),
  add constraint debt_contacts_contacted_by_profile_id_fkey foreign key (contacted_by_profile_id)
    references public.profiles (id) on delete set null;

alter table public.write_offs enable row level security;
alter table public.debt_contacts enable row level security;
alter table public.audit_log enable row level security;

-- Only ever inserted and read by a desk. An audit entry may name only the
-- caller, or nobody, as its actor.
select pg_temp.create_org_policies(t, array['read_org', 'insert_org'])
  from unnest(array['write_offs', 'debt_contacts']) t;
select pg_temp.create_org_policies('audit_log', array['read_org']);
create policy audit_log_insert_org on public.audit_log
  for insert to authenticated
  with check (organization_id = public.get_my_org_id() and (actor_id is null or actor_id = auth.uid()));

grant select, insert, update, delete on public.write_offs, public.debt_contacts, public.audit_log
  to anon, authenticated, service_role;

grant execute on function public.refresh_visit_outstanding(bigint), public.apply_write_off(jsonb)
  to anon, authenticated, service_role;
