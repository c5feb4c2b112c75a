-- The portal counts e-mailed codes and wrong codes per client address (its
-- hash), and finds what it looks for across every clinic by index: a visit by
-- slip and surname, a link's messages, a thread's replies not done yet. The
-- indexes on the tables that were there before are sql/indexes.sql's, built
-- beside their writes.

alter table public.portal_otp_challenges add column if not exists ip_hash text;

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
