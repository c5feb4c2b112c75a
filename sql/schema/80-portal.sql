-- Patient portal and staff sign-in records: the portal's short-lived sign-in
-- state and the attempt counters its rate limits read, the result links and
-- every try to open one, and staff sign-in by code and by WhatsApp. The
-- portal works as the service role; no desk reads these tables except a
-- staff member's own WhatsApp sign-in row.

-- Every visit of every clinic whose phone has this WhatsApp identity, newest
-- first. Crosses clinics by design (a patient may have been seen at several),
-- so only the service role may call it.
create function public.portal_visits_for_phone(p_wa_id text) returns setof public.patients
language sql stable security definer
set search_path to 'public'
as $$
  select p.*
    from public.patients p
   where p.phone is not null
     and public.wa_id_of(p.phone) = p_wa_id
   order by p.registered_at desc
   limit 500
$$;

-- Times here are epoch milliseconds, as the portal keeps them.
create table public.portal_otp_challenges (
  id uuid not null,
  email text not null,
  code_hash text not null,
  expires_at bigint not null,
  attempts integer not null default 0,
  consumed integer not null default 0,
  created_at bigint not null,
  ip_hash text,
  constraint portal_otp_challenges_pkey primary key (id)
);
create index idx_portal_otp_email_created on public.portal_otp_challenges using btree (email, created_at desc);
create index portal_otp_challenges_ip_idx on public.portal_otp_challenges using btree (ip_hash, created_at desc)
  where ip_hash is not null;
create index portal_otp_challenges_created_idx on public.portal_otp_challenges using btree (created_at);

-- Wrong sign-in codes by the client's address (its hash), so that guesses
-- spread over many challenges are held too.
create sequence public.portal_wrong_codes_id_seq start with 1 increment by 1 no minvalue no maxvalue cache 1;
create table public.portal_wrong_codes (
  id bigint not null default nextval('public.portal_wrong_codes_id_seq'::regclass),
  ip_hash text not null,
  created_at bigint not null,
  constraint portal_wrong_codes_pkey primary key (id)
);
alter sequence public.portal_wrong_codes_id_seq owned by public.portal_wrong_codes.id;
create index portal_wrong_codes_ip_idx on public.portal_wrong_codes using btree (ip_hash, created_at desc);
create index portal_wrong_codes_created_idx on public.portal_wrong_codes using btree (created_at);

-- The portal looks for a visit in every clinic by its slip and surname.
create index patients_portal_find_idx on public.patients using btree (upper(slip_number), upper(btrim(surname)));

create sequence public.portal_find_attempts_id_seq start with 1 increment by 1 no minvalue no maxvalue cache 1;
create table public.portal_find_attempts (
  id bigint not null default nextval('public.portal_find_attempts_id_seq'::regclass),
  who text not null,
  ok boolean not null,
  created_at timestamptz not null default now(),
  constraint portal_find_attempts_pkey primary key (id)
);
alter sequence public.portal_find_attempts_id_seq owned by public.portal_find_attempts.id;
create index portal_find_attempts_who_idx on public.portal_find_attempts using btree (who, created_at desc);

create sequence public.portal_unlock_attempts_id_seq start with 1 increment by 1 no minvalue no maxvalue cache 1;
create table public.portal_unlock_attempts (
  id bigint not null default nextval('public.portal_unlock_attempts_id_seq'::regclass),
  visit_id text not null,
  wa_id text not null,
  ok boolean not null,
  created_at timestamptz not null default now(),
  constraint portal_unlock_attempts_pkey primary key (id)
);
alter sequence public.portal_unlock_attempts_id_seq owned by public.portal_unlock_attempts.id;
create index portal_unlock_attempts_ok_wa_id_idx on public.portal_unlock_attempts using btree (wa_id) where ok;
create index portal_unlock_attempts_visit_idx on public.portal_unlock_attempts using btree (visit_id, created_at desc);

create table public.portal_wa_logins (
  id uuid not null,
  code text not null,
  secret_hash text not null,
  wa_id text,
  status text not null default 'pending',
  ip_hash text,
  created_at timestamptz not null default now(),
  expires_at timestamptz not null,
  confirmed_at timestamptz,
  device text,
  constraint portal_wa_logins_pkey primary key (id),
  constraint portal_wa_logins_status_check check (
    status = any (array['pending', 'asked', 'confirmed', 'used', 'cancelled']))
);
-- A code the patient sends must name one waiting browser; finished sign-ins
-- free their code.
create unique index portal_wa_logins_pending_code_idx on public.portal_wa_logins using btree (code)
  where status = 'pending';
create index portal_wa_logins_ip_idx on public.portal_wa_logins using btree (ip_hash, created_at desc)
  where ip_hash is not null;

-- Only the token's hash is kept; the token itself travels only in the link.
create table public.whatsapp_links (
  id uuid not null default gen_random_uuid(),
  organization_id uuid not null,
  token_hash text not null,
  kind text not null,
  subject_id text not null,
  period_start timestamptz,
  period_end timestamptz,
  expires_at timestamptz not null,
  attempts integer not null default 0,
  opened_at timestamptz,
  open_count integer not null default 0,
  created_at timestamptz not null default now(),
  constraint whatsapp_links_pkey primary key (id),
  constraint whatsapp_links_token_hash_key unique (token_hash),
  constraint whatsapp_links_kind_check check (
    kind = any (array['report', 'wallet_statement', 'referrer_statement', 'receipt']))
);

create sequence public.whatsapp_link_opens_id_seq start with 1 increment by 1 no minvalue no maxvalue cache 1;
create table public.whatsapp_link_opens (
  id bigint not null default nextval('public.whatsapp_link_opens_id_seq'::regclass),
  link_id uuid not null,
  organization_id uuid not null,
  outcome text not null,
  ip_hash text,
  created_at timestamptz not null default now(),
  constraint whatsapp_link_opens_pkey primary key (id)
);
alter sequence public.whatsapp_link_opens_id_seq owned by public.whatsapp_link_opens.id;
create index whatsapp_link_opens_ip_idx on public.whatsapp_link_opens using btree (ip_hash, created_at desc)
  where ip_hash is not null;
create index whatsapp_link_opens_link_idx on public.whatsapp_link_opens using btree (link_id, created_at desc);

create table public.staff_login_codes (
  id uuid not null,
  profile_id uuid not null,
  code_hash text not null,
  channel text not null,
  expires_at timestamptz not null,
  attempts integer not null default 0,
  consumed_at timestamptz,
  created_at timestamptz not null default now(),
  constraint staff_login_codes_pkey primary key (id)
);
create index staff_login_codes_profile_idx on public.staff_login_codes using btree (profile_id, created_at desc);

create table public.staff_whatsapp_logins (
  profile_id uuid not null,
  organization_id uuid not null,
  phone text not null,
  updated_at timestamptz not null default now(),
  constraint staff_whatsapp_logins_pkey primary key (profile_id)
);

-- A link names a visit, a wallet, a referrer or a payment of its own clinic;
-- a result link finds the number it was sent to by its messages.
create trigger whatsapp_links_subject_same_clinic
  before insert or update of subject_id, organization_id on public.whatsapp_links
  for each row execute function public.refuse_other_clinics_reference('subject_id', 'visit', 'wallet', 'doctor',
                                                                       'facility', 'visit_payment');
create index whatsapp_messages_link_idx on public.whatsapp_messages using btree (link_id) where link_id is not null;

alter table public.whatsapp_links
  add constraint whatsapp_links_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade;
alter table public.whatsapp_link_opens
  add constraint whatsapp_link_opens_link_id_fkey foreign key (link_id)
    references public.whatsapp_links (id) on delete cascade,
  add constraint whatsapp_link_opens_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade;
alter table public.staff_login_codes
  add constraint staff_login_codes_profile_id_fkey foreign key (profile_id)
    references public.profiles (id) on delete cascade;
alter table public.staff_whatsapp_logins
  add constraint staff_whatsapp_logins_profile_id_fkey foreign key (profile_id)
    references public.profiles (id) on delete cascade,
  add constraint staff_whatsapp_logins_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade;

alter table public.portal_otp_challenges enable row level security;
alter table public.portal_wrong_codes enable row level security;
alter table public.portal_find_attempts enable row level security;
alter table public.portal_unlock_attempts enable row level security;
alter table public.portal_wa_logins enable row level security;
alter table public.whatsapp_links enable row level security;
alter table public.whatsapp_link_opens enable row level security;
alter table public.staff_login_codes enable row level security;
alter table public.staff_whatsapp_logins enable row level security;

create policy staff_whatsapp_logins_read_self on public.staff_whatsapp_logins
  for select to authenticated using (profile_id = auth.uid());

grant select, insert, update, delete on public.portal_otp_challenges, public.portal_wrong_codes,
  public.portal_find_attempts, public.portal_unlock_attempts, public.portal_wa_logins, public.whatsapp_links,
  public.whatsapp_link_opens, public.staff_login_codes, public.staff_whatsapp_logins
  to anon, authenticated, service_role;
grant all on sequence public.portal_find_attempts_id_seq, public.portal_unlock_attempts_id_seq,
  public.portal_wrong_codes_id_seq, public.whatsapp_link_opens_id_seq
  to anon, authenticated, service_role;

revoke all on function public.portal_visits_for_phone(text) from public, anon, authenticated;
grant execute on function public.portal_visits_for_phone(text) to service_role;
