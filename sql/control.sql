-- The maker's control centre and the services around it: the operator team,
-- its sessions and audit, the release policy, alerts, help sessions support
-- opens on a clinic, problem reports sent from a clinic's screens, saved
-- replies, request counts, platform limits, the staff signature images, and
-- the indexes the desks' work lists need. Applied by a workstation's and the
-- cloud's start where it or what it made differs from what the last start
-- applied: every statement is safe to run again, and what takes a lock live
-- requests wait on goes through sql/put.sql's functions. The rows these
-- tables must hold are rows.sql's, which every start applies.
--
-- The control centre's own tables are reached only as service_role; the help,
-- support and signature tables are also read by the clinic's desks under
-- row-level security and are synchronised.

-- Statements compare id = zizo_uuid($1), never id::text = $1, so the key's
-- index is used; a text that is no uuid matches nothing.
create or replace function public.zizo_uuid(t text) returns uuid
language plpgsql immutable parallel safe
as $$
begin
  return t::uuid;
exception when invalid_text_representation then
  return null;
end
$$;
grant execute on function public.zizo_uuid(text) to anon, authenticated, service_role;

-- The operator team: not clinic staff; they sign in with a password and an
-- authenticator code. Sessions created before sessions_from are void.
create table if not exists public.zizo_cc_staff (
  id uuid primary key default pg_catalog.gen_random_uuid(),
  email text not null unique,
  name text not null,
  role text not null check (role in ('owner', 'admin', 'support', 'finance')),
  password_hash text not null,
  totp_secret text,
  totp_confirmed_at timestamptz,
  totp_last_step bigint,
  active boolean not null default true,
  created_at timestamptz not null default pg_catalog.now(),
  sessions_from timestamptz not null default pg_catalog.now()
);

-- Half open (password right, code not yet given) until confirmed_at is set.
create table if not exists public.zizo_cc_sessions (
  token_sha256 text primary key,
  staff_id uuid not null references public.zizo_cc_staff (id) on delete cascade,
  created_at timestamptz not null default pg_catalog.now(),
  seen_at timestamptz not null default pg_catalog.now(),
  confirmed_at timestamptz,
  ended_at timestamptz,
  ip text,
  tries int not null default 0
);
select public.zizo_put_index('public.zizo_cc_sessions', 'zizo_cc_sessions_staff',
  'create index if not exists zizo_cc_sessions_staff on public.zizo_cc_sessions (staff_id)');

create table if not exists public.zizo_cc_audit (
  id bigserial primary key,
  at timestamptz not null default pg_catalog.now(),
  staff_id uuid,
  staff_email text not null,
  action text not null,
  organization_id uuid,
  target text,
  before jsonb,
  after jsonb,
  reason text,
  ip text
);
select public.zizo_put_index('public.zizo_cc_audit', 'zizo_cc_audit_at',
  'create index if not exists zizo_cc_audit_at on public.zizo_cc_audit (at desc, id desc)');
select public.zizo_put_index('public.zizo_cc_audit', 'zizo_cc_audit_org',
  'create index if not exists zizo_cc_audit_org on public.zizo_cc_audit (organization_id, at desc)');

grant select, insert, update, delete on public.zizo_cc_staff, public.zizo_cc_sessions, public.zizo_cc_audit
  to service_role;
grant usage on sequence public.zizo_cc_audit_id_seq to service_role;

-- What each clinic PC last reported with its lease request.
select public.zizo_put_column('public.zizo_workstations', 'version', 'text');
select public.zizo_put_column('public.zizo_workstations', 'backlog', 'bigint');
select public.zizo_put_column('public.zizo_workstations', 'backup_age_s', 'bigint');
select public.zizo_put_column('public.zizo_workstations', 'clock_offset_s', 'bigint');
select public.zizo_put_column('public.zizo_workstations', 'free_disk_mb', 'bigint');
select public.zizo_put_column('public.zizo_workstations', 'reported_at', 'timestamptz');

-- Exactly one row: how releases reach clinic PCs.
create table if not exists public.zizo_release_policy (
  id int primary key default 1 check (id = 1),
  paused boolean not null default false,
  share_percent int not null default 100 check (share_percent between 0 and 100),
  roll_back text,
  notes text,
  updated_by text,
  updated_at timestamptz not null default pg_catalog.now()
);

create table if not exists public.zizo_release_testers (
  workstation_id uuid primary key,
  added_by text not null,
  added_at timestamptz not null default pg_catalog.now()
);

-- So that an alert goes out once, not at every check.
create table if not exists public.zizo_cc_alerts (
  key text primary key,
  organization_id uuid,
  what text not null,
  first_at timestamptz not null default pg_catalog.now(),
  sent_at timestamptz,
  cleared_at timestamptz
);

grant select, insert, update, delete on public.zizo_release_policy, public.zizo_release_testers, public.zizo_cc_alerts
  to service_role;

-- Support asking to help a clinic: written in the cloud, synchronised down so
-- every desk hears it; unanswered, it lapses at expires_at.
create table if not exists public.zizo_help_requests (
  id uuid primary key default pg_catalog.gen_random_uuid(),
  organization_id uuid not null,
  staff_name text not null,
  reason text not null,
  asked_at timestamptz not null default pg_catalog.now(),
  expires_at timestamptz not null default pg_catalog.now() + interval '5 minutes',
  ended_at timestamptz,
  end_reason text,
  updated_at timestamptz not null default pg_catalog.now()
);
select public.zizo_put_index('public.zizo_help_requests', 'zizo_help_requests_org',
  'create index if not exists zizo_help_requests_org
     on public.zizo_help_requests (organization_id, asked_at desc)');

-- The clinic's answers, synchronised up; the newest answer of a request
-- decides and "end" closes it for good.
create table if not exists public.zizo_help_answers (
  id uuid primary key default pg_catalog.gen_random_uuid(),
  request_id uuid not null,
  organization_id uuid not null,
  answer text not null check (answer in ('allow', 'allow_changes', 'decline', 'end')),
  by_id uuid,
  by_name text,
  created_at timestamptz not null default pg_catalog.now()
);
select public.zizo_put_index('public.zizo_help_answers', 'zizo_help_answers_request',
  'create index if not exists zizo_help_answers_request
     on public.zizo_help_answers (request_id, created_at desc)');

-- Cloud only: who asked, and when support last used the session.
create table if not exists public.zizo_help_use (
  request_id uuid primary key,
  staff_id uuid not null,
  last_at timestamptz,
  opened_at timestamptz
);

-- Cloud only: each clinic's support member, with no password of its own.
create table if not exists public.zizo_help_people (
  organization_id uuid primary key,
  user_id uuid not null unique
);

create or replace function public.zizo_is_support() returns boolean
language sql stable security definer
set search_path to 'public'
as $$
  select exists (select from public.zizo_help_people h where h.user_id = auth.uid())
$$;
revoke all on function public.zizo_is_support() from public, anon;
grant execute on function public.zizo_is_support() to authenticated, service_role;

-- Clinic staff answer for themselves, only an administrator lets support
-- change things, and support never answers its own request.
select public.zizo_put_row_security('public.zizo_help_requests');
select public.zizo_put_row_security('public.zizo_help_answers');
select public.zizo_put_policy('public.zizo_help_requests', 'zizo_help_requests_own',
  'for select to authenticated using (organization_id = public.get_my_org_id())');
select public.zizo_put_policy('public.zizo_help_answers', 'zizo_help_answers_own',
  'for select to authenticated using (organization_id = public.get_my_org_id())');
select public.zizo_put_policy('public.zizo_help_answers', 'zizo_help_answers_add',
  'for insert to authenticated
     with check (organization_id = public.get_my_org_id() and by_id = auth.uid() and not public.zizo_is_support()
     and (answer <> ''allow_changes'' or public.is_admin()))');
grant select on public.zizo_help_requests to authenticated;
grant select, insert on public.zizo_help_answers to authenticated;

-- A request's newest answer and its first allowance, of the request's own
-- clinic alone: the service role reads past the row policies, and a synced
-- answer of another clinic may name the request. Every reader of answers
-- takes them here, with the caller's own rights.
create or replace function public.zizo_help_answer(r public.zizo_help_requests, out answer text,
                                                   out allowed_at timestamptz)
language sql stable
set search_path to 'public'
as $$
  select (select a.answer from public.zizo_help_answers a
           where a.request_id = r.id and a.organization_id = r.organization_id
           order by a.created_at desc limit 1),
         (select min(a.created_at) from public.zizo_help_answers a
           where a.request_id = r.id and a.organization_id = r.organization_id
             and a.answer in ('allow', 'allow_changes'))
$$;
revoke all on function public.zizo_help_answer(public.zizo_help_requests) from public, anon;
grant execute on function public.zizo_help_answer(public.zizo_help_requests) to authenticated, service_role;

select public.zizo_put_trigger('public.zizo_help_requests', 'zizo_realtime', 'after insert or update',
  'for each row execute function public.zizo_realtime_notify()', true);
select public.zizo_put_trigger('public.zizo_help_answers', 'zizo_realtime', 'after insert or update',
  'for each row execute function public.zizo_realtime_notify()', true);

-- An error a clinic sent from its screens; a user sees only their own.
create table if not exists public.zizo_support_reports (
  id uuid primary key default pg_catalog.gen_random_uuid(),
  organization_id uuid not null,
  by_id uuid,
  by_name text,
  by_email text,
  code text,
  message text not null,
  screen text,
  note text,
  pc text,
  version text,
  created_at timestamptz not null default pg_catalog.now()
);
select public.zizo_put_row_security('public.zizo_support_reports');
select public.zizo_put_policy('public.zizo_support_reports', 'zizo_support_reports_own',
  'for select to authenticated using (organization_id = public.get_my_org_id() and by_id = auth.uid())');
select public.zizo_put_policy('public.zizo_support_reports', 'zizo_support_reports_add',
  'for insert to authenticated
     with check (organization_id = public.get_my_org_id() and by_id = auth.uid() and not public.zizo_is_support())');
grant select, insert on public.zizo_support_reports to authenticated;

-- The operator team's handling of a report stays in the cloud.
create table if not exists public.zizo_support_threads (
  report_id uuid primary key,
  status text not null default 'open' check (status in ('open', 'replied', 'closed')),
  reply text,
  replied_by text,
  replied_at timestamptz,
  closed_at timestamptz
);

create table if not exists public.zizo_cc_saved_replies (
  id uuid primary key default pg_catalog.gen_random_uuid(),
  title text not null,
  body text not null,
  created_by text not null,
  created_at timestamptz not null default pg_catalog.now(),
  retired_at timestamptz
);

-- Requests each server answered for a clinic, added to every ten minutes.
create table if not exists public.zizo_cc_usage (
  organization_id uuid not null,
  day date not null,
  requests bigint not null default 0,
  primary key (organization_id, day)
);

grant select, insert, update, delete on public.zizo_help_requests, public.zizo_help_answers, public.zizo_help_use,
  public.zizo_help_people, public.zizo_support_reports, public.zizo_support_threads, public.zizo_cc_saved_replies,
  public.zizo_cc_usage to service_role;

-- Staff signature images, held once in this synchronised table so they show on
-- every desk, online or not. Profiles and tests refer to them as
-- "zizo-signature:" and the id.
create table if not exists public.zizo_signatures (
  id uuid primary key default pg_catalog.gen_random_uuid(),
  organization_id uuid not null,
  owner_id uuid not null,
  image text not null check (pg_catalog.left(image, 11) = 'data:image/' and pg_catalog.length(image) <= 750000),
  created_at timestamptz not null default pg_catalog.now()
);
select public.zizo_put_row_security('public.zizo_signatures');
select public.zizo_put_policy('public.zizo_signatures', 'zizo_signatures_read',
  'for select to authenticated using (organization_id = public.get_my_org_id())');
grant select on public.zizo_signatures to authenticated;
-- The sync writes a pushed signature as an upsert, and a deleted one as a delete.
grant select, insert, update, delete on public.zizo_signatures to service_role;

-- Reads past the policies, so a desk gets only its own clinic's images,
-- whatever id it names. For a document of the clinic `p_org`, only that
-- clinic's image, whoever reads, so that a row naming another clinic's
-- signature shows none on a report, the portal's (the service role's) least
-- of all; with no clinic named, any the caller acts for.
create or replace function public.zizo_signature_src(src text, p_org uuid) returns text
language sql stable security definer
set search_path to 'public'
as $$
  select case
    when pg_catalog.left(src, 15) = 'zizo-signature:'
      then (select s.image from public.zizo_signatures s
             where s.id = public.zizo_uuid(pg_catalog.substr(src, 16))
               and (p_org is null or s.organization_id = p_org)
               and public.caller_acts_for(s.organization_id))
    else src
  end
$$;
revoke all on function public.zizo_signature_src(text, uuid) from public, anon;
grant execute on function public.zizo_signature_src(text, uuid) to authenticated, service_role;

create or replace function public.zizo_signature_src(src text) returns text
language sql stable
set search_path to 'public'
as $$
  select public.zizo_signature_src(src, null::uuid)
$$;
revoke all on function public.zizo_signature_src(text) from public, anon;
grant execute on function public.zizo_signature_src(text) to authenticated, service_role;

-- Captured before any row goes in: rows.sql moves signature files into it.
select public.zizo_sync_attach('public.zizo_signatures', 'organization_id');

-- The provider limits the control centre's server page measures against.
create table if not exists public.zizo_cc_limits (
  id uuid primary key default pg_catalog.gen_random_uuid(),
  measure text not null,
  label text not null,
  unit text not null,
  limit_value double precision not null check (limit_value >= 0),
  warn_percent int not null default 80 check (warn_percent between 1 and 100),
  note text not null default '',
  updated_by text,
  updated_at timestamptz not null default pg_catalog.now()
);
grant select, insert, update, delete on public.zizo_cc_limits to service_role;

-- The work lists start from the time window and the open tests, not from every
-- patient, so a clinic with years of visits reads only today's handful.
select public.zizo_put_index('public.patient_tests', 'zizo_tests_open',
  'create index if not exists zizo_tests_open on public.patient_tests (organization_id, department, patient_id)
     where status is distinct from ''completed''');
select public.zizo_put_index('public.patient_tests', 'zizo_tests_finished',
  'create index if not exists zizo_tests_finished on public.patient_tests (organization_id, completed_at)
     where status = ''completed''');
select public.zizo_put_index('public.patients', 'zizo_patients_registered',
  'create index if not exists zizo_patients_registered on public.patients (organization_id, registered_at desc)');

-- The database view reads other sessions' states and queries, which only
-- pg_read_all_stats sees; service_role is NOINHERIT, so the view takes that
-- role for those statements alone. A cloud set up by a role that may not grant
-- it still starts, and the view shows its own sessions only.
do $$
begin
  grant pg_read_all_stats to service_role;
exception when others then
  raise warning 'zizo control: could not grant pg_read_all_stats (%), run setup as a superuser', sqlerrm;
end
$$;

-- The database view counts the last day's changes.
select public.zizo_put_index('public.zizo_sync_log', 'zizo_sync_log_at',
  'create index if not exists zizo_sync_log_at on public.zizo_sync_log (at)');

-- The control centre's landing page counts the month's tests of every clinic;
-- its clinic rows count each clinic's PCs and list the newest clinics first.
select public.zizo_put_index('public.patient_tests', 'zizo_tests_created',
  'create index if not exists zizo_tests_created on public.patient_tests (created_at)');
select public.zizo_put_index('public.zizo_workstations', 'zizo_workstations_org',
  'create index if not exists zizo_workstations_org on public.zizo_workstations (organization_id)');
select public.zizo_put_index('public.organizations', 'zizo_organizations_created',
  'create index if not exists zizo_organizations_created
     on public.organizations (created_at desc nulls last)');
