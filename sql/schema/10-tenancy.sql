-- Tenancy: clinics, their staff and invitations, the functions that tie a
-- request to its clinic, and the helpers every later area builds on.

-- A time-ordered uuid (version 7): 48 bits of wall-clock milliseconds, then
-- random bits, so rows made later sort later and indexes stay compact.
create function public.uuid_generate_v7() returns uuid
language plpgsql
as $$
declare
  v_ms bigint := floor(extract(epoch from pg_catalog.clock_timestamp()) * 1000);
  v_bytes bytea := pg_catalog.uuid_send(pg_catalog.gen_random_uuid());
begin
  -- SQL-standard forms: overlay and substring cannot be schema-qualified.
  v_bytes := overlay(v_bytes placing substring(pg_catalog.int8send(v_ms) from 3) from 1 for 6);
  v_bytes := pg_catalog.set_byte(v_bytes, 6, (pg_catalog.get_byte(v_bytes, 6) & 15) | 112);
  v_bytes := pg_catalog.set_byte(v_bytes, 8, (pg_catalog.get_byte(v_bytes, 8) & 63) | 128);
  return pg_catalog.encode(v_bytes, 'hex')::uuid;
end
$$;

-- The caller's clinic: null without a caller, a profile, or a clinic, so that
-- every clinic policy simply matches nothing for such a caller.
create function public.get_my_org_id() returns uuid
language sql stable security definer
set search_path to 'public'
as $$
  select p.organization_id from public.profiles p where p.id = auth.uid()
$$;

create function public.is_admin() returns boolean
language sql stable security definer
set search_path to 'public'
as $$
  select exists (select 1 from public.profiles p where p.id = auth.uid() and p.role = 'admin')
$$;

-- Whether the request runs as the service role. The control centre, the
-- auth service and the sync switch only the role and set no claims, so the
-- role the transaction took counts as much as a service token's claims. The
-- setting is read rather than current_user, which inside a SECURITY DEFINER
-- function names the function's owner.
create function public.is_service_role() returns boolean
language sql stable
set search_path to 'public'
as $$
  select coalesce(pg_catalog.current_setting('role', true), '') = 'service_role'
      or coalesce(auth.role(), '') = 'service_role'
$$;

-- Whether the request may act for a clinic through a function that bypasses
-- the policies: the service role may act for any clinic, a signed-in member
-- only for their own.
create function public.caller_acts_for(p_org uuid) returns boolean
language sql stable
set search_path to 'public'
as $$
  -- A caller without a clinic has a null org id; the comparison must read as
  -- false then, or every "if not caller_acts_for(...)" check would let it by.
  select public.is_service_role()
      or coalesce(p_org = public.get_my_org_id(), false)
$$;

-- Rows given as JSON, as a list: an array as it is, one object as a list of
-- one; null for SQL null and the JSON literal null, which count as absent.
create function public.json_row_list(p_rows jsonb) returns jsonb
language sql immutable
as $$
  select case
           when p_rows is null or pg_catalog.jsonb_typeof(p_rows) = 'null' then null
           when pg_catalog.jsonb_typeof(p_rows) = 'array' then p_rows
           else pg_catalog.jsonb_build_array(p_rows)
         end
$$;

-- Inserts whole rows given as JSON (one object or an array of objects), the
-- way every money function takes its rows: only the columns that occur as keys
-- are written, so a client whose row type is behind or ahead of the database
-- still inserts what both know. An element that lacks one of those keys gets
-- null there, not the default. Runs with the caller's rights, so the caller's
-- policies decide. Returns false, inserting nothing, when no key names a
-- column.
create function public.insert_json_rows(p_table regclass, p_rows jsonb) returns boolean
language plpgsql
set search_path to 'public'
as $$
declare
  v_rows jsonb := public.json_row_list(p_rows);
  v_columns text;
begin
  if v_rows is null then
    return false;
  end if;
  select pg_catalog.string_agg(pg_catalog.quote_ident(a.attname), ', ' order by a.attnum)
    into v_columns
    from pg_catalog.pg_attribute a
   where a.attrelid = p_table
     and a.attnum > 0
     and not a.attisdropped
     and exists (select 1
                   from pg_catalog.jsonb_array_elements(v_rows) e
                  where pg_catalog.jsonb_typeof(e) = 'object' and e ? a.attname);
  if v_columns is null then
    return false;
  end if;
  execute pg_catalog.format('insert into %s (%s) select %s from pg_catalog.jsonb_populate_recordset(null::%s, $1)',
                            p_table, v_columns, v_columns, p_table)
    using v_rows;
  return true;
end
$$;

-- Text as a whole number, or null when it is not one that fits a bigint.
create function public.bigint_or_null(p_text text) returns bigint
language plpgsql immutable
as $$
begin
  return p_text::bigint;
exception when invalid_text_representation or numeric_value_out_of_range then
  return null;
end
$$;

-- Text as a number, or null when it is not one.
create function public.numeric_or_null(p_text text) returns numeric
language plpgsql immutable
as $$
begin
  return p_text::numeric;
exception when invalid_text_representation then
  return null;
end
$$;

-- Whether an amount is money the system can carry: a finite number of naira
-- whose kobo fit the signed 64-bit count every reader turns it into, and at
-- least p_min when that is given. NaN and the infinities pass no bound.
create function public.is_money(p_amount numeric, p_min numeric default null) returns boolean
language sql immutable
as $$
  select coalesce(pg_catalog.round(p_amount * 100) between -9223372036854775808 and 9223372036854775807
                  and (p_min is null or p_amount >= p_min), false)
$$;

-- Whether every row given as JSON holds money (of at least p_min, when given)
-- under p_key. A row without the key, or with JSON null there, leaves the
-- amount to the column's default and constraints.
create function public.rows_hold_money(p_rows jsonb, p_key text, p_min numeric default null) returns boolean
language sql immutable
as $$
  select coalesce(bool_and(coalesce(pg_catalog.jsonb_typeof(e -> p_key), 'null') = 'null'
                           or public.is_money(public.numeric_or_null(e ->> p_key), p_min)), true)
    from pg_catalog.jsonb_array_elements(coalesce(public.json_row_list(p_rows), '[]'::jsonb)) e
$$;

-- The clinic of the row a reference names, by what it names ('visit',
-- 'wallet', 'doctor', 'facility', 'visit_payment', 'conversation' or
-- 'payout') and its id as text; null when no such row exists. Reads past the
-- policies, since a reference to another clinic's row is exactly what a
-- caller cannot see: so no caller may run it (it would tell which clinic owns
-- any id), only the reference check below, as its owner.
create function public.clinic_of(p_kind text, p_id text) returns uuid
language sql stable security definer
set search_path to 'public'
as $$
  select case p_kind
    when 'visit' then (select p.organization_id from public.patients p where p.id = public.bigint_or_null(p_id))
    when 'wallet' then (select b.organization_id from public.billing_accounts b where b.id = public.uuid_or_null(p_id))
    when 'doctor' then (select d.organization_id from public.referring_doctors d where d.id = public.uuid_or_null(p_id))
    when 'facility' then (select f.organization_id from public.referring_facilities f
                           where f.id = public.uuid_or_null(p_id))
    when 'visit_payment' then (select v.organization_id from public.visit_payments v
                                where v.id = public.uuid_or_null(p_id))
    when 'conversation' then (select c.organization_id from public.whatsapp_conversations c
                               where c.id = public.uuid_or_null(p_id))
    when 'payout' then (select o.organization_id from public.commission_payouts o
                         where o.id = public.uuid_or_null(p_id))
  end
$$;

-- For a reference held without a foreign key (the arguments: the column,
-- then the kinds of row it may name): refuses a row whose column names a row
-- of another clinic. Foreign keys on (organization_id, id) keep every other
-- reference within its clinic. Neither runs while a sync applies rows in
-- replica mode, so synced rows may arrive in any order. It runs as its owner,
-- the one that may ask clinic_of.
create function public.refuse_other_clinics_reference() returns trigger
language plpgsql security definer
set search_path to 'public'
as $$
declare
  v_id text := pg_catalog.to_jsonb(new) ->> tg_argv[0];
  v_org uuid;
begin
  if v_id is null then
    return new;
  end if;
  for i in 1 .. tg_nargs - 1 loop
    v_org := public.clinic_of(tg_argv[i], v_id);
    if v_org is distinct from new.organization_id and v_org is not null then
      raise exception using errcode = 'foreign_key_violation',
        message = pg_catalog.format('OTHER_CLINICS_ROW: %s.%s names a %s of another clinic',
                                    tg_table_name, tg_argv[0], tg_argv[i]);
    end if;
  end loop;
  return new;
end
$$;

-- A uuid from text, or null when the text is not one (a wrong id is then
-- simply not found).
create function public.uuid_or_null(p_text text) returns uuid
language plpgsql immutable
as $$
begin
  return p_text::uuid;
exception when invalid_text_representation then
  return null;
end
$$;

create function public.check_slug_exists(p_slug text) returns boolean
language plpgsql security definer
set search_path to 'public'
as $$
begin
  return exists (select 1 from public.organizations o where o.slug = p_slug);
end
$$;

-- Makes a clinic at sign-up and links the founding user's profile to it. The
-- slug's uniqueness is finally guaranteed by organizations_slug_key.
create function public.create_organization_for_signup(
  p_name text, p_slug text,
  p_address text default null, p_phone text default null,
  p_email text default null, p_letterhead_line2 text default null) returns json
language plpgsql security definer
set search_path to 'public'
as $$
declare
  v_org public.organizations;
begin
  if exists (select 1 from public.organizations o where o.slug = p_slug) then
    raise exception 'SLUG_TAKEN: That workspace ID is already in use.';
  end if;
  insert into public.organizations (name, slug, address, phone, email, letterhead_line2)
  values (p_name, p_slug, p_address, p_phone, p_email, p_letterhead_line2)
  returning * into v_org;
  update public.profiles set organization_id = v_org.id where id = auth.uid();
  return pg_catalog.row_to_json(v_org);
end
$$;

-- Whether a clinic is still an unfinished sign-up: nobody belongs to it yet,
-- nobody is invited and it holds no patient. Workspace sign-up takes over
-- only such a clinic, and only such a clinic is rolled back.
create function public.organization_unfinished(p_org uuid) returns boolean
language sql stable security definer
set search_path to 'public'
as $$
  select not exists (select 1 from public.profiles p where p.organization_id = p_org)
     and not exists (select 1 from public.invitations i where i.organization_id = p_org)
     and not exists (select 1 from public.patients v where v.organization_id = p_org)
$$;

-- Undoes a sign-up whose later steps failed, for the service role, the
-- clinic's members, or the user who made the clinic (who has no profile in it
-- yet); a clinic that is no longer an unfinished sign-up is never deleted
-- here.
create function public.delete_organization_rollback(p_org_id uuid) returns void
language plpgsql security definer
set search_path to 'public'
as $$
begin
  if not (public.caller_acts_for(p_org_id)
          or exists (select 1 from public.organizations o where o.id = p_org_id and o.created_by = auth.uid())) then
    raise exception 'ORG_MISMATCH: cannot remove another organisation';
  end if;
  delete from public.organizations o
   where o.id = p_org_id
     and public.organization_unfinished(p_org_id);
end
$$;

-- Who made a clinic: a signed-in writer is recorded as itself and nobody
-- changes it afterwards; without a caller (service role) the written value
-- stays.
create function public.organizations_creator_guard() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if tg_op = 'INSERT' then
    if auth.uid() is not null then
      new.created_by := auth.uid();
    end if;
  else
    new.created_by := old.created_by;
  end if;
  return new;
end
$$;

-- Kept for hosted back ends that create profiles from new users; this schema
-- attaches it to no table.
create function public.handle_new_user() returns trigger
language plpgsql security definer
set search_path to 'public'
as $$
declare
  v_meta jsonb := coalesce(new.raw_user_meta_data, '{}'::jsonb);
begin
  update auth.users set email_confirmed_at = now() where id = new.id and email_confirmed_at is null;
  insert into public.profiles (id, full_name, title, first_name, surname, last_name, signature_url,
                               role, organization_id, email)
  values (new.id,
          coalesce(v_meta ->> 'full_name', ''),
          v_meta ->> 'title', v_meta ->> 'first_name', v_meta ->> 'surname',
          v_meta ->> 'last_name', v_meta ->> 'signature_url',
          coalesce(v_meta ->> 'role', 'reception'),
          nullif(v_meta ->> 'organization_id', '')::uuid,
          new.email)
  on conflict (id) do update
     set full_name = excluded.full_name, title = excluded.title, first_name = excluded.first_name,
         surname = excluded.surname, last_name = excluded.last_name,
         signature_url = excluded.signature_url, role = excluded.role,
         organization_id = excluded.organization_id, email = excluded.email;
  return new;
end
$$;

create table public.organizations (
  id uuid not null default extensions.uuid_generate_v4(),
  name text not null,
  slug text not null,
  address text,
  phone text,
  email text,
  created_at timestamptz default now(),
  letterhead_line2 text,
  letterhead_html text,
  updated_at timestamptz not null default now(),
  slip_prefix text default 'OSR',
  mrn_prefix text default 'OSR',
  discount_approval_threshold numeric,
  discount_approval_percent numeric,
  payment_methods jsonb,
  allow_part_payment boolean not null default true,
  allow_unpaid_registration boolean not null default true,
  discounts_enabled boolean not null default true,
  max_discount_percent numeric,
  write_off_approval_threshold numeric,
  debt_quiet_days integer,
  created_by uuid,
  constraint organizations_pkey primary key (id),
  constraint organizations_slug_key unique (slug),
  constraint organizations_slip_prefix_check check (slip_prefix is null or slip_prefix ~ '^[A-Z0-9]{2,6}$'),
  constraint organizations_mrn_prefix_check check (mrn_prefix is null or mrn_prefix ~ '^[A-Z0-9]{2,6}$'),
  -- A JSON string "cash" is contained in ["cash", ...] too, hence the type test.
  constraint organizations_payment_methods_known check (
    payment_methods is null
    or (jsonb_typeof(payment_methods) = 'array'
        and jsonb_array_length(payment_methods) >= 1
        and payment_methods <@ '["cash", "pos", "transfer", "wallet"]'::jsonb)),
  constraint organizations_discount_approval_percent_range check (
    discount_approval_percent is null or discount_approval_percent between 0 and 100),
  constraint organizations_max_discount_percent_range check (
    max_discount_percent is null or max_discount_percent between 0 and 100),
  constraint organizations_discount_approval_threshold_sign check (
    discount_approval_threshold is null or discount_approval_threshold >= 0),
  constraint organizations_write_off_threshold_sign check (
    write_off_approval_threshold is null or write_off_approval_threshold >= 0),
  constraint organizations_debt_quiet_days_range check (
    debt_quiet_days is null or debt_quiet_days between 0 and 365)
);

-- One row per staff member, keyed by the user id. The clinic reference has no
-- delete action: a clinic that still has staff cannot be deleted.
create table public.profiles (
  id uuid not null,
  full_name text,
  role text not null default 'reception',
  created_at timestamptz default now(),
  updated_at timestamptz default now(),
  organization_id uuid,
  title text,
  first_name text,
  surname text,
  last_name text,
  signature_url text,
  email text,
  role_label text,
  performance_commission_type text not null default 'none',
  performance_commission_value numeric not null default 0,
  constraint profiles_pkey primary key (id),
  constraint profiles_role_check check (role = any (array['reception', 'lab', 'radiology', 'admin', 'lab_tech'])),
  constraint profiles_performance_commission_type_valid check (
    performance_commission_type = any (array['none', 'flat', 'percentage'])),
  constraint profiles_performance_commission_value_valid check (
    performance_commission_value >= 0
    and (performance_commission_type <> 'percentage' or performance_commission_value <= 100))
);
create index idx_profiles_organization_id on public.profiles using btree (organization_id);
create index profiles_org_updated_at_idx on public.profiles using btree (organization_id, updated_at);

create table public.invitations (
  id uuid not null default extensions.uuid_generate_v4(),
  organization_id uuid not null,
  email text not null,
  role text not null,
  token text not null,
  invited_by uuid,
  expires_at timestamptz default (now() + '7 days'::interval),
  accepted_at timestamptz,
  created_at timestamptz default now(),
  constraint invitations_pkey primary key (id),
  constraint invitations_token_key unique (token),
  constraint invitations_role_check check (role = any (array['reception', 'lab', 'radiology', 'admin', 'lab_tech']))
);

create trigger organizations_creator_guard before insert or update of created_by on public.organizations
  for each row execute function public.organizations_creator_guard();

alter table public.organizations
  add constraint organizations_created_by_fkey foreign key (created_by) references auth.users (id) on delete set null;
alter table public.profiles
  add constraint profiles_id_fkey foreign key (id) references auth.users (id) on delete cascade,
  add constraint profiles_organization_id_fkey foreign key (organization_id) references public.organizations (id);
alter table public.invitations
  add constraint invitations_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade,
  add constraint invitations_invited_by_fkey foreign key (invited_by) references auth.users (id);

alter table public.organizations enable row level security;
alter table public.profiles enable row level security;
alter table public.invitations enable row level security;

-- Any signed-in user may found a clinic; members read theirs; admins edit it.
-- Nobody deletes a clinic through a request.
create policy organizations_insert_authenticated on public.organizations
  for insert to authenticated with check (true);
create policy organizations_read_own on public.organizations
  for select to authenticated using (id = public.get_my_org_id());
create policy organizations_update_admin on public.organizations
  for update to authenticated
  using (id = public.get_my_org_id() and public.is_admin())
  with check (id = public.get_my_org_id() and public.is_admin());

-- A user always sees their own profile, also before joining a clinic, may
-- create it only outside any clinic as reception, and may edit it but not
-- their role or clinic; an admin edits every profile of the clinic.
create policy profiles_read_org on public.profiles
  for select to authenticated
  using (id = auth.uid() or organization_id = public.get_my_org_id());
create policy profiles_insert_self on public.profiles
  for insert to authenticated
  with check (id = auth.uid() and organization_id is null and (role is null or role = 'reception'));
create policy profiles_update_self on public.profiles
  for update to authenticated
  using (id = auth.uid())
  with check (
    id = auth.uid()
    and role = (select p.role from public.profiles p where p.id = auth.uid())
    and organization_id is not distinct from (select p.organization_id from public.profiles p where p.id = auth.uid()));
create policy profile_admin_update_org on public.profiles
  for update to authenticated
  using (organization_id = public.get_my_org_id() and public.is_admin())
  with check (organization_id = public.get_my_org_id() and public.is_admin());

create policy invitations_admin_write on public.invitations
  to authenticated
  using (organization_id = public.get_my_org_id() and public.is_admin())
  with check (organization_id = public.get_my_org_id() and public.is_admin());
create policy invitations_read_org on public.invitations
  for select to authenticated using (organization_id = public.get_my_org_id());

grant select, insert, update, delete on public.organizations, public.profiles, public.invitations
  to anon, authenticated, service_role;

-- Functions that bypass the policies are not for anonymous callers; the
-- helpers the money functions use run with the caller's rights.
revoke all on function public.get_my_org_id(), public.is_admin(), public.caller_acts_for(uuid),
  public.check_slug_exists(text), public.create_organization_for_signup(text, text, text, text, text, text),
  public.delete_organization_rollback(uuid), public.handle_new_user(),
  public.insert_json_rows(regclass, jsonb), public.organization_unfinished(uuid)
  from public, anon;
grant execute on function public.get_my_org_id(), public.is_admin(), public.caller_acts_for(uuid),
  public.check_slug_exists(text), public.create_organization_for_signup(text, text, text, text, text, text),
  public.delete_organization_rollback(uuid), public.insert_json_rows(regclass, jsonb),
  public.organization_unfinished(uuid)
  to authenticated, service_role;
grant execute on function public.organizations_creator_guard() to anon, authenticated, service_role;
grant execute on function public.handle_new_user() to service_role;
grant execute on function public.uuid_generate_v7(), public.uuid_or_null(text), public.json_row_list(jsonb),
  public.is_service_role(), public.numeric_or_null(text), public.bigint_or_null(text),
  public.is_money(numeric, numeric), public.rows_hold_money(jsonb, text, numeric)
  to anon, authenticated, service_role;
-- The reference check fires as a trigger whatever EXECUTE says; clinic_of is
-- no caller's at all.
revoke all on function public.refuse_other_clinics_reference() from public, anon;
grant execute on function public.refuse_other_clinics_reference() to authenticated, service_role;
revoke all on function public.clinic_of(text, text) from public, anon, authenticated, service_role;
