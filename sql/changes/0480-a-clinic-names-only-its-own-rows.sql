-- A clinic's PC writes at the cloud through the sync, in replica mode, where
-- neither the foreign keys nor the reference rules run. So the cloud checks
-- every row a PC pushes itself (libs/zizo-server/src/sync/references.cpp),
-- from what this change lists: each column that names a row of a clinic, and
-- which numbers the cloud handed to which clinic.

-- Visit and person ids come from one counter that every clinic shares, and a
-- PC takes them from blocks the cloud reserved for its clinic. Each block is
-- kept here, so that a pushed row lands under an id handed to its clinic
-- only, and names a visit or person that does not exist yet only when its
-- clinic may make it. The ids handed out before blocks were kept have no
-- clinic (organization_id null): which clinic holds one of them unused is
-- not known, so they count as handed to every clinic.
create table if not exists public.zizo_numbers_handed (
  id bigserial primary key,
  organization_id uuid,
  entity text not null check (entity in ('patients', 'patient_profiles')),
  first_id bigint not null,
  last_id bigint not null,
  handed_at timestamptz not null default now(),
  check (first_id <= last_id)
);
create index if not exists zizo_numbers_handed_clinic
  on public.zizo_numbers_handed (organization_id, entity, first_id);
alter table public.zizo_numbers_handed enable row level security;
revoke all on public.zizo_numbers_handed from public, anon, authenticated;
grant select, insert on public.zizo_numbers_handed to service_role;
grant usage on sequence public.zizo_numbers_handed_id_seq to service_role;

insert into public.zizo_numbers_handed (organization_id, entity, first_id, last_id)
select null, e.entity, 1, e.below - 1
  from (select 'patients' as entity,
               greatest(coalesce((select max(c.next_id) from public.id_counters c where c.entity = 'patients'), 0),
                        coalesce((select max(p.id) + 1 from public.patients p), 0)) as below
        union all
        select 'patient_profiles',
               greatest(coalesce((select max(c.next_id) from public.id_counters c where c.entity = 'patient_profiles'), 0),
                        coalesce((select max(p.id) + 1 from public.patient_profiles p), 0))) e
 where e.below > 1;

-- Whether the id was handed to the clinic (or before blocks were kept).
create function public.zizo_number_handed(p_org uuid, p_entity text, p_id bigint) returns boolean
language sql stable
set search_path to 'public'
as $$
  select exists (select from public.zizo_numbers_handed h
                  where h.organization_id is null and h.entity = p_entity and p_id between h.first_id and h.last_id)
      or exists (select from (select h.last_id
                                from public.zizo_numbers_handed h
                               where h.organization_id = p_org and h.entity = p_entity and h.first_id <= p_id
                               order by h.first_id desc
                               limit 1) h
                  where h.last_id >= p_id)
$$;

-- What a reference of each kind names: the kinds of the reference rules
-- (public.clinic_of, sql/changes/0001 and 0160) and of the copies a row
-- keeps of another's uuid. A numbered kind names a row by an id of the
-- shared counter (its entity); a member is a staff member, of the clinic or
-- of none (one who left), never another clinic's.
create function public.zizo_reference_kinds()
returns table (kind text, target_table text, target_column text, target_type text, numbered text, member boolean)
language sql immutable
as $$
  values ('visit', 'public.patients', 'id', 'bigint', 'patients', false),
         ('person', 'public.patient_profiles', 'id', 'bigint', 'patient_profiles', false),
         ('visit_uuid', 'public.patients', 'uuid', 'uuid', null, false),
         ('person_uuid', 'public.patient_profiles', 'uuid', 'uuid', null, false),
         ('wallet', 'public.billing_accounts', 'id', 'uuid', null, false),
         ('ledger_entry', 'public.billing_ledger_transactions', 'id', 'uuid', null, false),
         ('doctor', 'public.referring_doctors', 'id', 'uuid', null, false),
         ('facility', 'public.referring_facilities', 'id', 'uuid', null, false),
         ('visit_payment', 'public.visit_payments', 'id', 'uuid', null, false),
         ('conversation', 'public.whatsapp_conversations', 'id', 'uuid', null, false),
         ('payout', 'public.commission_payouts', 'id', 'uuid', null, false),
         ('help_request', 'public.zizo_help_requests', 'id', 'uuid', null, false),
         ('staff', 'public.profiles', 'id', 'uuid', null, true)
$$;

-- Every column of the named tables that names a row of a clinic, one line
-- per kind of row it may name:
--   the foreign keys (a key on (organization_id, x) keeps x; a key on the
--   row's own clinic column is the row's clinic, checked apart);
--   the reference rules, refuse_other_clinics_reference(column, kinds...)
--   triggers, and the consent's subject (0160), by its subject type;
--   and the references held without either: the copies of a visit's or
--   person's uuid, a tender's debit, a reversal's entry, the members named
--   by audit entries, desks, signatures, support reports and help answers.
-- `value_type` is how a text column is read as the kind's id (null: the
-- column has the target's type); `condition` limits a line to the rows it
-- holds for, as an expression over the row `t`. An MRN is no reference:
-- every clinic numbers its persons from the same prefix.
create function public.zizo_clinic_references(p_tables text[])
returns table (table_name text, column_name text, target_table text, target_column text, target_clinic text,
               value_type text, numbered text, member boolean, condition text)
language sql stable
set search_path to 'public'
as $$
  with tables as (
    select t.name, pg_catalog.to_regclass(t.name) as oid
      from pg_catalog.unnest(p_tables) t(name)
     where pg_catalog.to_regclass(t.name) is not null
  ), foreign_keys as (
    select t.name as table_name, k.attname::text as column_name,
           f.attrelid::regclass as target, f.attname::text as target_column
      from tables t
      join pg_catalog.pg_constraint c on c.conrelid = t.oid and c.contype = 'f'
      cross join lateral rows from (pg_catalog.unnest(c.conkey), pg_catalog.unnest(c.confkey)) u(ck, fk)
      join pg_catalog.pg_attribute k on k.attrelid = c.conrelid and k.attnum = u.ck
      join pg_catalog.pg_attribute f on f.attrelid = c.confrelid and f.attnum = u.fk
     where k.attname <> 'organization_id'
  ), rules as (
    select t.name as table_name, a.args[1] as column_name, k.kind, null::text as condition
      from tables t
      join pg_catalog.pg_trigger g on g.tgrelid = t.oid
       and g.tgfoid = 'public.refuse_other_clinics_reference()'::regprocedure
      cross join lateral (select pg_catalog.array_remove(
                                   pg_catalog.string_to_array(pg_catalog.encode(g.tgargs, 'escape'), E'\\000'), '')
                                 as args) a
      cross join lateral pg_catalog.unnest(a.args[2:]) k(kind)
    union all
    select t.name, 'subject_id', s.kind, s.condition
      from tables t
      cross join (values ('visit', 't.subject_type = ''patient'''), ('person', 't.subject_type = ''patient'''),
                         ('doctor', 't.subject_type = ''referrer'''), ('facility', 't.subject_type = ''referrer'''),
                         ('staff', 't.subject_type = ''staff''')) s(kind, condition)
     where t.name = 'public.messaging_consents'
       and exists (select from pg_catalog.pg_trigger g
                    where g.tgrelid = t.oid and g.tgname = 'messaging_consents_subject_same_clinic')
    union all
    select t.name, h.column_name, h.kind, h.condition
      from tables t
      join (values ('public.patients', 'patient_profile_uuid', 'person_uuid', null),
                   ('public.patient_tests', 'patient_uuid', 'visit_uuid', null),
                   ('public.visit_payments', 'patient_uuid', 'visit_uuid', null),
                   ('public.visit_payments', 'ledger_transaction_id', 'ledger_entry', null),
                   ('public.visit_discounts', 'patient_uuid', 'visit_uuid', null),
                   ('public.external_department_charges', 'patient_uuid', 'visit_uuid', null),
                   ('public.billing_ledger_transactions', 'patient_uuid', 'visit_uuid', null),
                   ('public.billing_ledger_transactions', 'reference_id', 'ledger_entry', 't.type = ''reversal'''),
                   ('public.billing_accounts', 'owner_patient_uuid', 'visit_uuid', null),
                   ('public.billing_accounts', 'owner_profile_uuid', 'person_uuid', null),
                   ('public.audit_log', 'actor_id', 'staff', null),
                   ('public.zizo_desks', 'paired_by', 'staff', null),
                   ('public.zizo_signatures', 'owner_id', 'staff', null),
                   ('public.zizo_support_reports', 'by_id', 'staff', null),
                   ('public.zizo_help_answers', 'request_id', 'help_request', null),
                   ('public.zizo_help_answers', 'by_id', 'staff', null))
           h(table_name, column_name, kind, condition) on h.table_name = t.name
  ), column_types as (
    select t.name as table_name, a.attname::text as column_name, pg_catalog.format_type(a.atttypid, a.atttypmod) as type
      from tables t
      join pg_catalog.pg_attribute a on a.attrelid = t.oid and a.attnum > 0 and not a.attisdropped
  )
  select f.table_name, f.column_name,
         n.nspname || '.' || r.relname,
         f.target_column,
         case when f.target in ('auth.users'::regclass, 'public.profiles'::regclass) then null
              when f.target = 'public.organizations'::regclass then 'id'
              when exists (select from pg_catalog.pg_attribute a
                            where a.attrelid = f.target and a.attname = 'organization_id' and not a.attisdropped)
              then 'organization_id' end,
         null::text,
         case when f.target = 'public.patients'::regclass and f.target_column = 'id' then 'patients'
              when f.target = 'public.patient_profiles'::regclass and f.target_column = 'id' then 'patient_profiles' end,
         f.target in ('auth.users'::regclass, 'public.profiles'::regclass),
         null::text
    from foreign_keys f
    join pg_catalog.pg_class r on r.oid = f.target
    join pg_catalog.pg_namespace n on n.oid = r.relnamespace
  union all
  select r.table_name, r.column_name, k.target_table, k.target_column,
         case when k.member then null
              when k.target_table = 'public.organizations' then 'id'
              else 'organization_id' end,
         case when c.type = k.target_type then null else k.target_type end,
         k.numbered, k.member, r.condition
    from rules r
    join public.zizo_reference_kinds() k on k.kind = r.kind
    join column_types c on c.table_name = r.table_name and c.column_name = r.column_name
   where pg_catalog.to_regclass(k.target_table) is not null
$$;

revoke all on function public.zizo_number_handed(uuid, text, bigint), public.zizo_reference_kinds(),
  public.zizo_clinic_references(text[]) from public, anon, authenticated;
grant execute on function public.zizo_number_handed(uuid, text, bigint), public.zizo_reference_kinds(),
  public.zizo_clinic_references(text[]) to service_role;
