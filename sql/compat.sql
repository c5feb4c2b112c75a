-- Roles, schemas and the auth functions that the clinic schema expects of its
-- hosted backend, plus our own auth and storage tables (kept outside public so
-- they are never synchronised). Applied as the superuser by every start that
-- finds it, or what the scripts made, changed since the last one applied them
-- (server::db::migrate): every statement is safe to run again, and what
-- takes a lock live requests wait on goes through sql/put.sql's functions.

-- Roles: made only when missing; an existing role keeps its attributes.
do $$
begin
  if not exists (select from pg_catalog.pg_roles where rolname = 'anon') then
    create role anon nologin noinherit;
  end if;
  if not exists (select from pg_catalog.pg_roles where rolname = 'authenticated') then
    create role authenticated nologin noinherit;
  end if;
  if not exists (select from pg_catalog.pg_roles where rolname = 'service_role') then
    create role service_role nologin noinherit bypassrls;
  end if;
  if not exists (select from pg_catalog.pg_roles where rolname = 'zizo_api') then
    create role zizo_api login noinherit;
  end if;
end
$$;

-- zizo_api does not inherit: it holds these roles' rights only after "set local role".
grant anon, authenticated, service_role to zizo_api;

create schema if not exists extensions;
create extension if not exists "uuid-ossp" with schema extensions;
create extension if not exists pgcrypto with schema extensions;
grant usage on schema extensions to anon, authenticated, service_role;
alter role anon set search_path = public, extensions;
alter role authenticated set search_path = public, extensions;
alter role service_role set search_path = public, extensions;

create schema if not exists auth;
grant usage on schema auth to anon, authenticated, service_role;

create table if not exists auth.users (
  instance_id uuid,
  id uuid primary key,
  aud varchar(255),
  role varchar(255),
  email varchar(255),
  encrypted_password varchar(255),
  email_confirmed_at timestamptz,
  invited_at timestamptz,
  confirmation_token varchar(255),
  confirmation_sent_at timestamptz,
  recovery_token varchar(255),
  recovery_sent_at timestamptz,
  email_change_token_new varchar(255),
  email_change varchar(255),
  email_change_sent_at timestamptz,
  last_sign_in_at timestamptz,
  raw_app_meta_data jsonb,
  raw_user_meta_data jsonb,
  is_super_admin boolean,
  created_at timestamptz,
  updated_at timestamptz,
  phone text unique,
  phone_confirmed_at timestamptz,
  phone_change text default '',
  phone_change_token varchar(255) default '',
  phone_change_sent_at timestamptz,
  confirmed_at timestamptz generated always as (least(email_confirmed_at, phone_confirmed_at)) stored,
  email_change_token_current varchar(255) default '',
  email_change_confirm_status smallint default 0,
  banned_until timestamptz,
  reauthentication_token varchar(255) default '',
  reauthentication_sent_at timestamptz,
  is_sso_user boolean not null default false,
  deleted_at timestamptz,
  is_anonymous boolean not null default false
);
select public.zizo_put_index('auth.users', 'users_email_key',
  'create unique index if not exists users_email_key on auth.users (lower(email)) where email is not null');

create table if not exists auth.identities (
  provider_id text not null,
  user_id uuid not null references auth.users (id) on delete cascade,
  identity_data jsonb not null,
  provider text not null,
  last_sign_in_at timestamptz,
  created_at timestamptz,
  updated_at timestamptz,
  email text generated always as (lower(identity_data ->> 'email')) stored,
  id uuid primary key default gen_random_uuid(),
  unique (provider_id, provider)
);

-- One row per sign-in; the refresh token is kept only as its SHA-256.
create table if not exists auth.zizo_sessions (
  id uuid primary key,
  user_id uuid not null references auth.users (id) on delete cascade,
  refresh_hash text not null unique,
  created_at timestamptz not null default now(),
  refreshed_at timestamptz not null default now(),
  revoked_at timestamptz,
  user_agent text
);
select public.zizo_put_index('auth.zizo_sessions', 'zizo_sessions_user',
  'create index if not exists zizo_sessions_user on auth.zizo_sessions (user_id)');

-- One-time codes of e-mailed links and codes; only the hash is kept.
create table if not exists auth.zizo_codes (
  code_hash text primary key,
  user_id uuid not null references auth.users (id) on delete cascade,
  kind text not null,
  created_at timestamptz not null default now(),
  used_at timestamptz
);

-- The caller as the server set it for this transaction. An empty setting counts
-- as unset: once a session has used a setting, it reads as the empty text after
-- the transaction that set it ends.
create or replace function auth.uid() returns uuid
language sql stable
as $$
  select coalesce(
    nullif(current_setting('request.jwt.claim.sub', true), ''),
    nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub'
  )::uuid
$$;

create or replace function auth.role() returns text
language sql stable
as $$
  select coalesce(
    nullif(current_setting('request.jwt.claim.role', true), ''),
    nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'role'
  )::text
$$;

create or replace function auth.email() returns text
language sql stable
as $$
  select coalesce(
    nullif(current_setting('request.jwt.claim.email', true), ''),
    nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'email'
  )::text
$$;

create or replace function auth.jwt() returns jsonb
language sql stable
as $$
  select coalesce(
    nullif(current_setting('request.jwt.claim', true), ''),
    nullif(current_setting('request.jwt.claims', true), '')
  )::jsonb
$$;

grant execute on all functions in schema auth to anon, authenticated, service_role;
grant select on auth.users to service_role;

create schema if not exists storage;

create table if not exists storage.buckets (
  id text primary key,
  name text not null unique,
  owner uuid,
  created_at timestamptz default now(),
  updated_at timestamptz default now(),
  public boolean default false,
  file_size_limit bigint,
  allowed_mime_types text[]
);

-- Stored files keep their bytes in the row.
create table if not exists storage.objects (
  id uuid primary key default gen_random_uuid(),
  bucket_id text references storage.buckets (id),
  name text,
  owner uuid,
  created_at timestamptz default now(),
  updated_at timestamptz default now(),
  metadata jsonb,
  content bytea,
  unique (bucket_id, name)
);

-- Table rights stop at reading and writing rows: no truncate, references or triggers.
grant select, insert, update, delete on storage.buckets, storage.objects to service_role;
grant select, insert, update, delete on auth.users, auth.identities, auth.zizo_sessions, auth.zizo_codes to service_role;

grant usage on schema storage to anon, authenticated, service_role, zizo_api;
grant select on storage.buckets, storage.objects to zizo_api;

-- Uploads run as the signed-in caller, so these policies decide what a clinic
-- may write: only names whose first segment is its own id. Objects of public
-- buckets are read by anyone, and by the server's login, which hands them out
-- without a token. The service role passes by its bypassrls.
grant select on storage.buckets to anon, authenticated;
grant select, insert, update on storage.objects to authenticated;
grant select on storage.objects to anon;
select public.zizo_put_row_security('storage.objects');

-- The caller's clinic as the first segment of a name. PL/pgSQL looks the clinic
-- schema's function up only when called: this script runs before that schema
-- exists on a first start.
create or replace function storage.caller_folder() returns text
language plpgsql stable
set search_path to ''
as $$
begin
  return public.get_my_org_id()::text;
end
$$;
revoke all on function storage.caller_folder() from public;
grant execute on function storage.caller_folder() to authenticated;

select public.zizo_put_policy('storage.objects', 'objects_public_read',
  'for select to anon, authenticated, zizo_api
     using (exists (select 1 from storage.buckets b where b.id = bucket_id and b.public))');
select public.zizo_put_policy('storage.objects', 'objects_clinic_read',
  'for select to authenticated using (pg_catalog.split_part(name, ''/'', 1) = storage.caller_folder())');
select public.zizo_put_policy('storage.objects', 'objects_clinic_insert',
  'for insert to authenticated with check (pg_catalog.split_part(name, ''/'', 1) = storage.caller_folder())');
select public.zizo_put_policy('storage.objects', 'objects_clinic_update',
  'for update to authenticated
     using (pg_catalog.split_part(name, ''/'', 1) = storage.caller_folder())
     with check (pg_catalog.split_part(name, ''/'', 1) = storage.caller_folder())');

insert into storage.buckets (id, name, public, file_size_limit, allowed_mime_types)
values ('signatures', 'signatures', true, 2097152, array['image/png', 'image/jpeg'])
on conflict (id) do update
  set public = excluded.public,
      file_size_limit = excluded.file_size_limit,
      allowed_mime_types = excluded.allowed_mime_types;

-- Hosted SQL finds extension functions such as uuid_generate_v4() without a schema.
do $$
begin
  execute format('alter database %I set search_path = public, extensions', current_database());
end
$$;
alter role zizo_api set search_path = public, extensions;

-- The people a desk remembers: one row per person per desk, the token kept only
-- as its SHA-256.
create table if not exists auth.zizo_station_sessions (
  token_hash text primary key,
  user_id uuid not null references auth.users (id) on delete cascade,
  created_at timestamptz not null default now(),
  last_used_at timestamptz not null default now()
);
select public.zizo_put_index('auth.zizo_station_sessions', 'zizo_station_sessions_user',
  'create index if not exists zizo_station_sessions_user on auth.zizo_station_sessions (user_id)');
select public.zizo_put_index('auth.zizo_station_sessions', 'zizo_station_sessions_idle',
  'create index if not exists zizo_station_sessions_idle on auth.zizo_station_sessions (last_used_at)');
grant select, insert, update, delete on auth.zizo_station_sessions to service_role;
