-- Front desk and WhatsApp: bookings, messaging consents, the clinic's
-- connected WhatsApp number with its conversations and messages, the desks'
-- requests to the sender, and the event queue that row triggers fill when
-- something happens a patient may want to hear about. The sender that works
-- both queues runs outside this system.

-- The WhatsApp identity of a typed phone number: country code and number,
-- digits only, or null. A number without "+" or "00" is Nigerian. Used by an
-- index on patients, so it must stay immutable.
create function public.wa_id_of(p_phone text) returns text
language plpgsql immutable parallel safe
as $$
declare
  v_text text := pg_catalog.regexp_replace(coalesce(p_phone, ''), '^\s+|\s+$', '', 'g');
  v_international boolean := v_text like '+%' or v_text like '00%';
  v_digits text := pg_catalog.regexp_replace(v_text, '[^0-9]', '', 'g');
  v_local text;
begin
  if v_text = '' then
    return null;
  end if;
  if v_text like '00%' then
    v_digits := pg_catalog.substr(v_digits, 3);
  end if;
  if v_digits like '234%' or not v_international then
    v_local := case when v_digits like '234%' then pg_catalog.substr(v_digits, 4) else v_digits end;
    if v_local like '0%' then
      v_local := pg_catalog.substr(v_local, 2);
    end if;
    return case when v_local ~ '^[789][01][0-9]{8}$' then '234' || v_local end;
  end if;
  return case when v_digits ~ '^[1-9][0-9]{7,14}$' then v_digits end;
end
$$;

-- Whether the clinic's connected number has a notification setting on (a
-- missing setting counts as on). Reads the account past the caller's
-- policies, so a direct call answers only for the caller's own clinic; the
-- event triggers below call it for the row that fired them.
create function public.whatsapp_enabled(p_org uuid, p_setting text) returns boolean
language sql stable security definer
set search_path to 'public'
as $$
  select exists (
    select 1
      from public.whatsapp_accounts a
     where a.organization_id = p_org
       and a.status = 'connected'
       and coalesce((a.settings ->> p_setting)::boolean, true)
       and (pg_catalog.pg_trigger_depth() > 0 or public.caller_acts_for(p_org)))
$$;

-- Patients due for a repeat of a test: per person and rule, the latest
-- matching completed test, when it was done between days + window_days and
-- days ago. A visit without a person stands for itself ("v" and its id).
create function public.whatsapp_recalls_due(p_org uuid, p_rules jsonb, p_window_days integer,
                                            p_now timestamptz default now())
returns table (phone text, first_name text, profile_key text, rule_key text, last_done timestamptz)
language sql stable
set search_path to 'public'
as $$
  with rule as (
    select r ->> 'key' as key, r ->> 'pattern' as pattern, (r ->> 'days')::integer as days
      from pg_catalog.jsonb_array_elements(p_rules) r
  ), latest as (
    select distinct on (coalesce(v.patient_profile_id::text, 'v' || v.id), rule.key)
           v.phone as v_phone, v.first_name as v_first_name,
           coalesce(v.patient_profile_id::text, 'v' || v.id) as v_profile_key,
           rule.key as v_rule_key, rule.days as v_days, t.completed_at as v_last_done
      from public.patient_tests t
      join public.patients v on v.id = t.patient_id
      join rule on t.test_name ~* rule.pattern
     where v.organization_id = p_org
       and t.status = 'completed'
       and t.completed_at > p_now - pg_catalog.make_interval(
             days => (select max(days) from rule) + p_window_days + 1)
     order by coalesce(v.patient_profile_id::text, 'v' || v.id), rule.key, t.completed_at desc
  )
  select l.v_phone, l.v_first_name, l.v_profile_key, l.v_rule_key, l.v_last_done
    from latest l
   where l.v_last_done <= p_now - pg_catalog.make_interval(days => l.v_days)
     and l.v_last_done > p_now - pg_catalog.make_interval(days => l.v_days + p_window_days)
$$;

-- Queues one event for the sender; the unique (organization_id, dedupe_key)
-- makes a second queueing of the same thing a no-op, also between
-- concurrent transactions.
create function public.whatsapp_queue_event(p_org uuid, p_kind text, p_ref text, p_dedupe_key text) returns void
language sql
set search_path to 'public'
as $$
  insert into public.whatsapp_events (organization_id, kind, ref, dedupe_key)
  values (p_org, p_kind, p_ref, p_dedupe_key)
  on conflict (organization_id, dedupe_key) do nothing
$$;

-- The event triggers never fail the change that fired them: a message is
-- never worth losing a booking, a payment or a result.
create function public.whatsapp_on_appointment() returns trigger
language plpgsql security definer
set search_path to 'public'
as $$
begin
  if new.status = 'booked'
     and (tg_op = 'INSERT' or new.scheduled_at is distinct from old.scheduled_at or old.status <> 'booked')
     and public.whatsapp_enabled(new.organization_id, 'appointmentConfirmations') then
    perform public.whatsapp_queue_event(
      new.organization_id, 'appointment', new.id::text,
      'appt:' || new.id || ':' || floor(extract(epoch from new.scheduled_at))::bigint);
  end if;
  return null;
exception when others then
  raise warning '%: %', 'whatsapp_on_appointment', sqlerrm;
  return null;
end
$$;

create function public.whatsapp_on_ledger_entry() returns trigger
language plpgsql security definer
set search_path to 'public'
as $$
begin
  if new.amount < 0
     and (public.whatsapp_enabled(new.organization_id, 'walletCharges')
          or public.whatsapp_enabled(new.organization_id, 'walletLowBalance')) then
    perform public.whatsapp_queue_event(new.organization_id, 'ledger_entry', new.id::text, 'ledger:' || new.id);
  end if;
  return null;
exception when others then
  raise warning '%: %', 'whatsapp_on_ledger_entry', sqlerrm;
  return null;
end
$$;

create function public.whatsapp_on_payment() returns trigger
language plpgsql security definer
set search_path to 'public'
as $$
begin
  if new.amount > 0 and new.method <> 'wallet' and new.reverses_id is null
     and public.whatsapp_enabled(new.organization_id, 'paymentReceipts') then
    perform public.whatsapp_queue_event(new.organization_id, 'payment', new.id::text, 'payment:' || new.id);
  end if;
  return null;
exception when others then
  raise warning '%: %', 'whatsapp_on_payment', sqlerrm;
  return null;
end
$$;

create function public.whatsapp_on_request() returns trigger
language plpgsql security definer
set search_path to 'public'
as $$
begin
  if new.status = 'pending' then
    perform public.whatsapp_queue_event(new.organization_id, 'request', new.id::text, 'request:' || new.id);
  end if;
  return null;
exception when others then
  raise warning '%: %', 'whatsapp_on_request', sqlerrm;
  return null;
end
$$;

-- One "visit_completed" per visit, when its last open test is released.
-- Two desks releasing a visit's last two tests at once would each still see
-- the other's test open, and neither would queue the event: the visit's row
-- is locked before its tests are counted, so the second release waits for
-- the first and then, counting in a fresh snapshot, sees it. FOR NO KEY
-- UPDATE, so that inserts naming the visit (their key-share locks) never wait
-- for a release.
create function public.whatsapp_on_test_released() returns trigger
language plpgsql security definer
set search_path to 'public'
as $$
declare
  v_org uuid;
begin
  if new.status is distinct from 'completed'
     or (tg_op = 'UPDATE' and old.status is not distinct from 'completed') then
    return null;
  end if;
  -- A test row may lack its clinic; the visit always has one.
  v_org := coalesce(new.organization_id, (select v.organization_id from public.patients v where v.id = new.patient_id));
  if not public.whatsapp_enabled(v_org, 'reportReady') then
    return null;
  end if;
  perform 1 from public.patients v where v.id = new.patient_id for no key update;
  if not exists (select 1
                   from public.patient_tests t
                  where t.patient_id = new.patient_id
                    and t.id <> new.id
                    and t.status is distinct from 'completed') then
    perform public.whatsapp_queue_event(v_org, 'visit_completed', new.patient_id::text, 'visit:' || new.patient_id);
  end if;
  return null;
exception when others then
  raise warning '%: %', 'whatsapp_on_test_released', sqlerrm;
  return null;
end
$$;

create table public.appointments (
  id uuid not null,
  organization_id uuid not null,
  kind text not null,
  first_name text not null,
  surname text,
  phone text,
  scheduled_at timestamptz not null,
  address text,
  note text,
  status text not null default 'booked',
  visit_id text,
  created_by uuid,
  created_by_name text,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint appointments_pkey primary key (id),
  constraint appointments_kind_check check (kind = any (array['visit', 'home_collection'])),
  constraint appointments_status_check check (status = any (array['booked', 'arrived', 'cancelled', 'missed']))
);
create index appointments_org_updated_at_idx on public.appointments using btree (organization_id, updated_at);
create index appointments_org_when_idx on public.appointments using btree (organization_id, scheduled_at);

-- Only ever added to: the current state for a phone and category is its
-- latest recorded row.
create table public.messaging_consents (
  id uuid not null,
  organization_id uuid not null,
  phone text not null,
  category text not null,
  status text not null,
  subject_type text not null,
  subject_id text,
  wording_version text not null,
  channel text not null,
  recorded_by_profile_id uuid,
  recorded_by_name text,
  recorded_at timestamptz not null,
  created_at timestamptz not null default now(),
  constraint messaging_consents_pkey primary key (id),
  constraint messaging_consents_category_check check (
    category = any (array['service', 'marketing', 'referrer', 'login', 'platform'])),
  constraint messaging_consents_status_check check (status = any (array['granted', 'withdrawn'])),
  constraint messaging_consents_subject_type_check check (subject_type = any (array['patient', 'referrer', 'staff'])),
  constraint messaging_consents_channel_check check (
    channel = any (array['front_desk', 'referrer_form', 'whatsapp', 'staff', 'form', 'portal']))
);
create index messaging_consents_org_created_at_idx on public.messaging_consents using btree (organization_id, created_at);
create index messaging_consents_phone_idx
  on public.messaging_consents using btree (organization_id, phone, category, recorded_at desc);

create table public.whatsapp_accounts (
  organization_id uuid not null,
  waba_id text not null,
  phone_number_id text not null,
  display_phone text,
  verified_name text,
  quality_rating text,
  coexistence boolean not null default false,
  status text not null default 'connected',
  settings jsonb not null default '{}'::jsonb,
  templates jsonb not null default '[]'::jsonb,
  templates_checked_at timestamptz,
  connected_at timestamptz not null default now(),
  connected_by uuid,
  updated_at timestamptz not null default now(),
  app_sync_requested_at timestamptz,
  contacts_synced_at timestamptz,
  history_synced_at timestamptz,
  history_progress integer,
  constraint whatsapp_accounts_pkey primary key (organization_id),
  constraint whatsapp_accounts_phone_number_id_key unique (phone_number_id),
  constraint whatsapp_accounts_status_check check (status = any (array['connected', 'disconnected']))
);
create index whatsapp_accounts_org_updated_at_idx on public.whatsapp_accounts using btree (organization_id, updated_at);

-- Kept apart from the account row so that no desk can read them.
create table public.whatsapp_account_secrets (
  organization_id uuid not null,
  access_token text not null,
  two_step_pin text,
  updated_at timestamptz not null default now(),
  constraint whatsapp_account_secrets_pkey primary key (organization_id)
);

create table public.whatsapp_conversations (
  id uuid not null default gen_random_uuid(),
  organization_id uuid not null,
  wa_id text not null,
  profile_name text,
  last_inbound_at timestamptz,
  last_message_at timestamptz not null default now(),
  last_preview text,
  unread integer not null default 0,
  updated_at timestamptz not null default now(),
  created_at timestamptz not null default now(),
  constraint whatsapp_conversations_pkey primary key (id),
  constraint whatsapp_conversations_organization_id_wa_id_key unique (organization_id, wa_id)
);
create index whatsapp_conversations_org_last_idx
  on public.whatsapp_conversations using btree (organization_id, last_message_at desc);
create index whatsapp_conversations_org_updated_at_idx
  on public.whatsapp_conversations using btree (organization_id, updated_at);

create table public.whatsapp_messages (
  id uuid not null default gen_random_uuid(),
  organization_id uuid not null,
  conversation_id uuid,
  wa_id text not null,
  direction text not null,
  kind text not null,
  template_name text,
  params jsonb,
  body text,
  link_id uuid,
  link_spec jsonb,
  consent_category text,
  status text not null default 'queued',
  error text,
  meta_id text,
  dedupe_key text,
  subject_type text,
  subject_id text,
  attempts integer not null default 0,
  created_by uuid,
  created_by_name text,
  created_at timestamptz not null default now(),
  sent_at timestamptz,
  status_at timestamptz,
  updated_at timestamptz not null default now(),
  constraint whatsapp_messages_pkey primary key (id),
  constraint whatsapp_messages_direction_check check (direction = any (array['out', 'in'])),
  constraint whatsapp_messages_status_check check (
    status = any (array['queued', 'sending', 'sent', 'delivered', 'read', 'failed', 'skipped', 'received']))
);
create index whatsapp_messages_conversation_idx on public.whatsapp_messages using btree (conversation_id, created_at desc);
create unique index whatsapp_messages_dedupe_idx on public.whatsapp_messages using btree (organization_id, dedupe_key)
  where dedupe_key is not null;
create index whatsapp_messages_inbound_wa_id_idx on public.whatsapp_messages using btree (wa_id)
  where direction = 'in';
create unique index whatsapp_messages_meta_idx on public.whatsapp_messages using btree (meta_id)
  where meta_id is not null;
create index whatsapp_messages_org_kind_idx on public.whatsapp_messages using btree (organization_id, kind, created_at desc);
create index whatsapp_messages_org_updated_at_idx on public.whatsapp_messages using btree (organization_id, updated_at);
create index whatsapp_messages_queued_idx on public.whatsapp_messages using btree (created_at)
  where status = any (array['queued', 'sending']);

create table public.whatsapp_requests (
  id uuid not null,
  organization_id uuid not null,
  kind text not null,
  payload jsonb not null default '{}'::jsonb,
  requested_by uuid,
  requested_by_name text,
  requested_at timestamptz not null,
  status text not null default 'pending',
  result text,
  message_id uuid,
  processed_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint whatsapp_requests_pkey primary key (id),
  constraint whatsapp_requests_kind_check check (
    kind = any (array['report_ready', 'payment_reminder', 'wallet_statement', 'appointment_confirmation', 'reply',
                      'send_report', 'mark_read', 'settings'])),
  constraint whatsapp_requests_status_check check (status = any (array['pending', 'done', 'failed']))
);
create index whatsapp_requests_org_updated_at_idx on public.whatsapp_requests using btree (organization_id, updated_at);
create index whatsapp_requests_pending_idx on public.whatsapp_requests using btree (created_at)
  where status = 'pending';
-- A conversation's thread finds its replies not done yet by the payload's
-- conversation id, among every request the clinic ever queued.
create index whatsapp_requests_open_replies_idx on public.whatsapp_requests using gin (payload jsonb_path_ops)
  where kind = 'reply' and status <> 'done';

create sequence public.whatsapp_events_id_seq start with 1 increment by 1 no minvalue no maxvalue cache 1;
create table public.whatsapp_events (
  id bigint not null default nextval('public.whatsapp_events_id_seq'::regclass),
  organization_id uuid not null,
  kind text not null,
  ref text not null,
  dedupe_key text not null,
  created_at timestamptz not null default now(),
  processed_at timestamptz,
  constraint whatsapp_events_pkey primary key (id),
  constraint whatsapp_events_organization_id_dedupe_key_key unique (organization_id, dedupe_key),
  constraint whatsapp_events_kind_check check (
    kind = any (array['visit_completed', 'ledger_entry', 'request', 'appointment', 'payment']))
);
alter sequence public.whatsapp_events_id_seq owned by public.whatsapp_events.id;
create index whatsapp_events_pending_idx on public.whatsapp_events using btree (created_at) where processed_at is null;

create sequence public.whatsapp_signup_log_id_seq start with 1 increment by 1 no minvalue no maxvalue cache 1;
create table public.whatsapp_signup_log (
  id bigint not null default nextval('public.whatsapp_signup_log_id_seq'::regclass),
  organization_id uuid not null,
  profile_id uuid,
  event text not null,
  step text,
  detail jsonb,
  created_at timestamptz not null default now(),
  constraint whatsapp_signup_log_pkey primary key (id)
);
alter sequence public.whatsapp_signup_log_id_seq owned by public.whatsapp_signup_log.id;
create index whatsapp_signup_log_org_idx on public.whatsapp_signup_log using btree (organization_id, created_at desc);

-- Messages from the platform's own number; a message outlives the clinic it
-- concerned.
create sequence public.platform_messages_id_seq start with 1 increment by 1 no minvalue no maxvalue cache 1;
create table public.platform_messages (
  id bigint not null default nextval('public.platform_messages_id_seq'::regclass),
  organization_id uuid,
  wa_id text not null,
  template_name text not null,
  status text not null,
  meta_id text,
  error text,
  created_at timestamptz not null default now(),
  constraint platform_messages_pkey primary key (id),
  constraint platform_messages_status_check check (status = any (array['sent', 'failed']))
);
alter sequence public.platform_messages_id_seq owned by public.platform_messages.id;

-- Visits are found by the WhatsApp identity of their phone (the portal).
create index patients_wa_id_idx on public.patients using btree (public.wa_id_of(phone)) where phone is not null;

-- The visit a booking became is kept as text, without a foreign key.
create trigger whatsapp_messages_conversation_same_clinic
  before insert or update of conversation_id, organization_id on public.whatsapp_messages
  for each row execute function public.refuse_other_clinics_reference('conversation_id', 'conversation');
create trigger appointments_visit_same_clinic
  before insert or update of visit_id, organization_id on public.appointments
  for each row execute function public.refuse_other_clinics_reference('visit_id', 'visit');
create trigger whatsapp_on_appointment after insert or update of scheduled_at, status on public.appointments
  for each row execute function public.whatsapp_on_appointment();
create trigger whatsapp_on_ledger_entry after insert on public.billing_ledger_transactions
  for each row execute function public.whatsapp_on_ledger_entry();
create trigger whatsapp_on_payment after insert on public.visit_payments
  for each row execute function public.whatsapp_on_payment();
create trigger whatsapp_on_request after insert on public.whatsapp_requests
  for each row execute function public.whatsapp_on_request();
create trigger whatsapp_on_test_released after insert or update of status on public.patient_tests
  for each row execute function public.whatsapp_on_test_released();

alter table public.appointments
  add constraint appointments_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade,
  add constraint appointments_created_by_fkey foreign key (created_by) references public.profiles (id) on delete set null;
alter table public.messaging_consents
  add constraint messaging_consents_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade,
  add constraint messaging_consents_recorded_by_profile_id_fkey foreign key (recorded_by_profile_id)
    references public.profiles (id) on delete set null;
alter table public.whatsapp_accounts
  add constraint whatsapp_accounts_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade,
  add constraint whatsapp_accounts_connected_by_fkey foreign key (connected_by)
    references public.profiles (id) on delete set null;
alter table public.whatsapp_account_secrets
  add constraint whatsapp_account_secrets_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade;
alter table public.whatsapp_conversations
  add constraint whatsapp_conversations_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade;
alter table public.whatsapp_messages
  add constraint whatsapp_messages_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade,
  add constraint whatsapp_messages_conversation_id_fkey foreign key (conversation_id)
    references public.whatsapp_conversations (id) on delete cascade,
  add constraint whatsapp_messages_created_by_fkey foreign key (created_by)
    references public.profiles (id) on delete set null;
alter table public.whatsapp_requests
  add constraint whatsapp_requests_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade,
  add constraint whatsapp_requests_requested_by_fkey foreign key (requested_by)
    references public.profiles (id) on delete set null;
alter table public.whatsapp_events
  add constraint whatsapp_events_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade;
alter table public.whatsapp_signup_log
  add constraint whatsapp_signup_log_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete cascade,
  add constraint whatsapp_signup_log_profile_id_fkey foreign key (profile_id)
    references public.profiles (id) on delete set null;
alter table public.platform_messages
  add constraint platform_messages_organization_id_fkey foreign key (organization_id)
    references public.organizations (id) on delete set null;

alter table public.appointments enable row level security;
alter table public.messaging_consents enable row level security;
alter table public.whatsapp_accounts enable row level security;
alter table public.whatsapp_account_secrets enable row level security;
alter table public.whatsapp_conversations enable row level security;
alter table public.whatsapp_messages enable row level security;
alter table public.whatsapp_requests enable row level security;
alter table public.whatsapp_events enable row level security;
alter table public.whatsapp_signup_log enable row level security;
alter table public.platform_messages enable row level security;

-- Desks read what the sender writes (account, conversations, messages) and
-- only queue requests; consents are only ever added. The secrets, the event
-- queue and the platform's own messages have no policy: service role only.
select pg_temp.create_org_policies('appointments', array['read_org', 'insert_org', 'update_org']);
select pg_temp.create_org_policies(t, array['read_org', 'insert_org'])
  from unnest(array['messaging_consents', 'whatsapp_requests']) t;
select pg_temp.create_org_policies(t, array['read_org'])
  from unnest(array['whatsapp_accounts', 'whatsapp_conversations', 'whatsapp_messages']) t;
create policy whatsapp_signup_log_read_admin on public.whatsapp_signup_log
  for select to authenticated
  using (organization_id = public.get_my_org_id() and public.is_admin());

grant select, insert, update, delete on public.appointments, public.messaging_consents, public.whatsapp_accounts,
  public.whatsapp_account_secrets, public.whatsapp_conversations, public.whatsapp_messages, public.whatsapp_requests,
  public.whatsapp_events, public.whatsapp_signup_log, public.platform_messages
  to anon, authenticated, service_role;
grant all on sequence public.whatsapp_events_id_seq, public.whatsapp_signup_log_id_seq,
  public.platform_messages_id_seq
  to anon, authenticated, service_role;

grant execute on function public.wa_id_of(text) to anon, authenticated, service_role;
revoke all on function public.whatsapp_enabled(uuid, text), public.whatsapp_on_appointment(),
  public.whatsapp_on_ledger_entry(), public.whatsapp_on_payment(), public.whatsapp_on_request(),
  public.whatsapp_on_test_released()
  from public, anon;
grant execute on function public.whatsapp_enabled(uuid, text), public.whatsapp_on_appointment(),
  public.whatsapp_on_ledger_entry(), public.whatsapp_on_payment(), public.whatsapp_on_request(),
  public.whatsapp_on_test_released()
  to authenticated, service_role;
-- Runs with the caller's rights: only the triggers above need it, and through
-- them it writes as their owner.
revoke all on function public.whatsapp_queue_event(uuid, text, text, text) from public, anon, authenticated;
grant execute on function public.whatsapp_queue_event(uuid, text, text, text) to service_role;
revoke all on function public.whatsapp_recalls_due(uuid, jsonb, integer, timestamptz) from public;
grant execute on function public.whatsapp_recalls_due(uuid, jsonb, integer, timestamptz) to service_role;
