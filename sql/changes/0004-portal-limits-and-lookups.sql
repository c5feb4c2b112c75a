-- The portal counts e-mailed codes and wrong codes per client address (its
-- hash), and finds what it looks for across every clinic by index: a visit by
-- slip and surname, a link's messages, a thread's replies not done yet.

alter table public.portal_otp_challenges add column if not exists ip_hash text;
create index if not exists portal_otp_challenges_ip_idx on public.portal_otp_challenges
  using btree (ip_hash, created_at desc) where ip_hash is not null;
create index if not exists portal_otp_challenges_created_idx on public.portal_otp_challenges
  using btree (created_at);

create sequence if not exists public.portal_wrong_codes_id_seq
  start with 1 increment by 1 no minvalue no maxvalue cache 1;
create table if not exists public.portal_wrong_codes (
  id bigint not null default nextval('public.portal_wrong_codes_id_seq'::regclass),
  ip_hash text not null,
  created_at bigint not null,
  constraint portal_wrong_codes_pkey primary key (id)
);
alter sequence public.portal_wrong_codes_id_seq owned by public.portal_wrong_codes.id;
create index if not exists portal_wrong_codes_ip_idx on public.portal_wrong_codes
  using btree (ip_hash, created_at desc);
create index if not exists portal_wrong_codes_created_idx on public.portal_wrong_codes using btree (created_at);
alter table public.portal_wrong_codes enable row level security;
grant select, insert, update, delete on public.portal_wrong_codes to anon, authenticated, service_role;
grant all on sequence public.portal_wrong_codes_id_seq to anon, authenticated, service_role;

create index if not exists patients_portal_find_idx on public.patients
  using btree (upper(slip_number), upper(btrim(surname)));
create index if not exists whatsapp_messages_link_idx on public.whatsapp_messages
  using btree (link_id) where link_id is not null;
create index if not exists whatsapp_requests_open_replies_idx on public.whatsapp_requests
  using gin (payload jsonb_path_ops) where kind = 'reply' and status <> 'done';
