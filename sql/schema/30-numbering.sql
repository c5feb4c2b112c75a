-- Every number a clinic prints or files by: visit and person ids (shared by
-- all clinics, so rows move between databases without renumbering), slip
-- numbers, MRNs and receipt serials (per clinic). One counter row per clinic
-- and entity; every allocation is one UPDATE ... RETURNING on that row, so
-- concurrent allocations serialise on its lock until the caller's transaction
-- ends, and a rolled-back registration gives its number back.
--
-- A workstation may be cut off from the cloud, so there visit and person ids,
-- receipt serials and MRN and slip sequences come from blocks the cloud
-- reserved for it: its script adds the blocks and their hook,
-- public.zizo_take_ids(entity, count), which these functions call wherever it
-- exists. The formats below hold on both.
--
-- These functions bypass the policies (the counters have none), so each one
-- lets a signed-in member act only for their own clinic, and the service role
-- for any.

create function public.default_org_prefix() returns text
language sql immutable
as $$
  select 'OSR'::text
$$;

create function public.org_prefix_from_slug(p_slug text) returns text
language sql immutable
as $$
  select public.default_org_prefix()
$$;

-- The largest sequence of a clinic's numbers: the floors read back at most
-- 18 digits, so a counter never hands out more, and never comes near the
-- end of bigint, where one call would break the clinic's numbering for good.
create function public.org_sequence_limit() returns bigint
language sql immutable
as $$
  select 999999999999999999::bigint
$$;

-- Whether numbers come from a workstation's blocks (the hook exists) rather
-- than from this database's counters.
create function public.numbers_from_blocks() returns boolean
language sql stable
as $$
  select pg_catalog.to_regprocedure('public.zizo_take_ids(text, integer)') is not null
$$;

-- The sequence part of a number, zero-padded to six digits; a longer sequence
-- is written in full, never cut.
create function public.pad_sequence(p_n bigint) returns text
language sql immutable
as $$
  select pg_catalog.lpad(p_n::text, greatest(6, pg_catalog.length(p_n::text)), '0')
$$;

-- The floors read only numbers in the clinic's own format (its prefix, a
-- hyphen and at most 18 digits, which always fit a bigint), so that a stray
-- text can neither break allocation nor push the counter out of range. A
-- database whose rows arrived from elsewhere never hands out a sequence it
-- already holds.
create function public.mrn_floor(p_organization_id uuid) returns bigint
language plpgsql stable security definer
set search_path to 'public'
as $$
declare
  v_head text;
  v_floor bigint;
begin
  if not public.caller_acts_for(p_organization_id) then
    raise exception 'ORG_MISMATCH: cannot allocate a mrn for another organisation';
  end if;
  v_head := coalesce((select o.mrn_prefix from public.organizations o where o.id = p_organization_id),
                     public.default_org_prefix()) || '-';
  select coalesce(max(substr(pp.mrn, length(v_head) + 1)::bigint), 0) + 1 into v_floor
    from public.patient_profiles pp
   where pp.organization_id = p_organization_id
     and left(pp.mrn, length(v_head)) = v_head
     and substr(pp.mrn, length(v_head) + 1) ~ '^[0-9]{1,18}$';
  return v_floor;
end
$$;

-- All business dates count together: the slip sequence runs on across days.
create function public.slip_floor(p_organization_id uuid) returns bigint
language plpgsql stable security definer
set search_path to 'public'
as $$
declare
  v_head text;
  v_floor bigint;
begin
  if not public.caller_acts_for(p_organization_id) then
    raise exception 'ORG_MISMATCH: cannot allocate a slip for another organisation';
  end if;
  v_head := coalesce((select o.slip_prefix from public.organizations o where o.id = p_organization_id),
                     public.default_org_prefix()) || '-';
  select coalesce(max(substr(p.slip_number, length(v_head) + 10)::bigint), 0) + 1 into v_floor
    from public.patients p
   where p.organization_id = p_organization_id
     and left(p.slip_number, length(v_head)) = v_head
     and substr(p.slip_number, length(v_head) + 1) ~ '^[0-9]{8}-[0-9]{1,18}$';
  return v_floor;
end
$$;

-- Hands out the larger of the stored counter and the floor, and moves the
-- counter one past it. The floor moves the counter for good, so only the
-- numbering functions (running as this function's owner) and the service
-- role may call it; members have no EXECUTE. On a workstation MRN and slip
-- sequences come from the blocks instead, whatever the floor (the cloud
-- applied it when it reserved them).
create function public.next_org_sequence(p_organization_id uuid, p_entity text, p_floor bigint) returns bigint
language plpgsql security definer
set search_path to 'public'
as $$
declare
  v_next bigint;
begin
  if not public.caller_acts_for(p_organization_id) then
    raise exception 'ORG_MISMATCH: cannot allocate a % for another organisation', p_entity;
  end if;
  if p_entity in ('mrn', 'slip') and public.numbers_from_blocks() then
    return public.zizo_take_ids(p_entity, 1);
  end if;
  if coalesce(p_floor, 0) > public.org_sequence_limit() then
    raise exception 'SEQUENCE_SPACE_EXHAUSTED for %', p_entity;
  end if;
  insert into public.id_counters (organization_id, entity, next_id)
  values (p_organization_id, p_entity, greatest(p_floor, 1))
  on conflict (organization_id, entity) do nothing;
  update public.id_counters c
     set next_id = greatest(c.next_id, p_floor) + 1, updated_at = now()
   where c.organization_id = p_organization_id and c.entity = p_entity
  returning c.next_id - 1 into v_next;
  if v_next > public.org_sequence_limit() then
    raise exception 'SEQUENCE_SPACE_EXHAUSTED for %', p_entity;
  end if;
  return v_next;
end
$$;

create function public.allocate_mrn(p_organization_id uuid) returns text
language plpgsql security definer
set search_path to 'public'
as $$
declare
  v_prefix text;
begin
  if not public.caller_acts_for(p_organization_id) then
    raise exception 'ORG_MISMATCH: cannot allocate a mrn for another organisation';
  end if;
  select coalesce(o.mrn_prefix, public.default_org_prefix()) into v_prefix
    from public.organizations o where o.id = p_organization_id;
  if not found then
    raise exception 'UNKNOWN_ORGANIZATION: %', p_organization_id;
  end if;
  return format('%s-%s', v_prefix,
                public.pad_sequence(public.next_org_sequence(p_organization_id, 'mrn',
                                                             public.mrn_floor(p_organization_id))));
end
$$;

create function public.allocate_slip_number(
  p_organization_id uuid,
  p_business_date date default ((now() at time zone 'Africa/Lagos'::text))::date) returns text
language plpgsql security definer
set search_path to 'public'
as $$
declare
  v_prefix text;
begin
  if not public.caller_acts_for(p_organization_id) then
    raise exception 'ORG_MISMATCH: cannot allocate a slip for another organisation';
  end if;
  select coalesce(o.slip_prefix, public.default_org_prefix()) into v_prefix
    from public.organizations o where o.id = p_organization_id;
  if not found then
    raise exception 'UNKNOWN_ORGANIZATION: %', p_organization_id;
  end if;
  return format('%s-%s-%s', v_prefix,
                to_char(coalesce(p_business_date, (now() at time zone 'Africa/Lagos')::date), 'YYYYMMDD'),
                public.pad_sequence(public.next_org_sequence(p_organization_id, 'slip',
                                                             public.slip_floor(p_organization_id))));
end
$$;

-- Visit and person ids come from one shared row per entity (the all-zero
-- clinic), seeded once above every id already stored anywhere, or on a
-- workstation from its blocks. The clinic argument chooses nothing; it only
-- says who asks.
create function public.allocate_numeric_id(p_organization_id uuid, p_entity text, p_count integer default 1)
returns bigint
language plpgsql security definer
set search_path to 'public'
as $$
declare
  v_shared constant uuid := '00000000-0000-0000-0000-000000000000';
  v_seed bigint;
  v_first bigint;
begin
  if not public.caller_acts_for(p_organization_id) then
    raise exception 'ORG_MISMATCH: cannot allocate a % for another organisation', p_entity;
  end if;
  if p_entity is null or p_entity not in ('patients', 'patient_profiles') then
    raise exception 'UNKNOWN_ID_ENTITY: %', p_entity;
  end if;
  if p_count is null or p_count < 1 or p_count > 1000 then
    raise exception 'BAD_ID_COUNT: %', p_count;
  end if;
  if public.numbers_from_blocks() then
    return public.zizo_take_ids(p_entity, p_count);
  end if;
  if not exists (select 1 from public.id_counters c where c.organization_id = v_shared and c.entity = p_entity) then
    if p_entity = 'patients' then
      v_seed := (select max(p.id) from public.patients p) + 1;
    else
      v_seed := (select max(pp.id) from public.patient_profiles pp) + 1;
    end if;
    v_seed := greatest(coalesce(v_seed, 10000001),
                       (select max(c.next_id) from public.id_counters c where c.entity = p_entity),
                       10000001);
    insert into public.id_counters (organization_id, entity, next_id)
    values (v_shared, p_entity, v_seed)
    on conflict (organization_id, entity) do nothing;
  end if;
  update public.id_counters c
     set next_id = c.next_id + p_count, updated_at = now()
   where c.organization_id = v_shared and c.entity = p_entity
  returning c.next_id - p_count into v_first;
  if v_first + p_count > 99999999 then
    raise exception 'ID_SPACE_EXHAUSTED for %', p_entity;
  end if;
  return v_first;
end
$$;

create function public.allocate_receipt_serial(p_organization_id uuid, p_count integer default 1) returns bigint
language plpgsql security definer
set search_path to 'public'
as $$
declare
  v_first bigint;
begin
  if not public.caller_acts_for(p_organization_id) then
    raise exception 'ORG_MISMATCH: cannot allocate a receipt for another organisation';
  end if;
  if p_count is null or p_count < 1 or p_count > 100 then
    raise exception 'BAD_RECEIPT_COUNT: %', p_count;
  end if;
  if public.numbers_from_blocks() then
    return public.zizo_take_ids('receipt', p_count);
  end if;
  insert into public.id_counters (organization_id, entity, next_id)
  values (p_organization_id, 'receipt', 1)
  on conflict (organization_id, entity) do nothing;
  update public.id_counters c
     set next_id = c.next_id + p_count
   where c.organization_id = p_organization_id and c.entity = 'receipt'
  returning c.next_id - p_count into v_first;
  return v_first;
end
$$;

-- No foreign key: the shared rows belong to no clinic, and a deleted clinic's
-- counters stay so its numbers are never handed out again.
create table public.id_counters (
  organization_id uuid not null,
  entity text not null,
  next_id bigint not null,
  updated_at timestamptz not null default now(),
  constraint id_counters_pkey primary key (organization_id, entity)
);

-- No policy: callers reach the counters only through the functions above.
alter table public.id_counters enable row level security;
grant select, insert, update, delete on public.id_counters to anon, authenticated, service_role;

revoke all on function public.mrn_floor(uuid), public.slip_floor(uuid), public.next_org_sequence(uuid, text, bigint),
  public.allocate_mrn(uuid), public.allocate_slip_number(uuid, date), public.allocate_numeric_id(uuid, text, integer),
  public.allocate_receipt_serial(uuid, integer)
  from public, anon;
grant execute on function public.mrn_floor(uuid), public.slip_floor(uuid),
  public.allocate_mrn(uuid), public.allocate_slip_number(uuid, date), public.allocate_numeric_id(uuid, text, integer),
  public.allocate_receipt_serial(uuid, integer)
  to authenticated, service_role;
revoke all on function public.next_org_sequence(uuid, text, bigint) from authenticated;
grant execute on function public.next_org_sequence(uuid, text, bigint) to service_role;
grant execute on function public.default_org_prefix(), public.org_prefix_from_slug(text), public.pad_sequence(bigint),
  public.org_sequence_limit(), public.numbers_from_blocks()
  to anon, authenticated, service_role;
