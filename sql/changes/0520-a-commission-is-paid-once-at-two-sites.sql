-- A visit's referral commission is paid once, and a payout given back once,
-- also by two sites cut off from each other. Each site holds its own writers
-- to that (a payout or a settlement pays only a commission still owed), but
-- the sync lands rows as they were made, and a visit row carries no more than
-- its last commission state: the cloud could not tell a payment made without
-- knowing of another from one made after it. So
--
-- - a visit counts the changes of its commission state (commission_version:
--   paid, put back, paid again), so that a row pushed from a site that did
--   not know of a change the cloud holds reads as behind it, and two sites
--   that changed it apart read as the same version with different states;
-- - a payout names the visits it pays (visit_uuids, by the visits' lasting
--   uuids), so that the cloud can judge a payout row that reaches it before,
--   or without, the visit rows it changed;
-- - a payout is given back by one reversal only, at one site as at two.
--
-- The cloud's intake judges them (sql/changes/0523).

alter table public.patients add column if not exists commission_version integer not null default 0;
alter table public.commission_payouts add column if not exists visit_uuids uuid[];

-- Every request's change of a visit's commission state moves its version on;
-- no request sets the version itself. The sync writes rows as they were made
-- (replica mode, where this trigger does not fire), versions included.
create or replace function public.patients_commission_version() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if not public.runs_for_request() then
    return new;
  end if;
  if tg_op = 'INSERT' then
    new.commission_version := 0;
  elsif (new.commission_status, new.commission_paid_at, new.commission_payout_id)
        is distinct from (old.commission_status, old.commission_paid_at, old.commission_payout_id) then
    new.commission_version := old.commission_version + 1;
  else
    new.commission_version := old.commission_version;
  end if;
  return new;
end
$$;

create or replace trigger patients_commission_version before insert or update on public.patients
  for each row execute function public.patients_commission_version();

-- As in the schema, the payout row naming the visits it pays: those of the
-- clinic it finds still owing, which must be every one it names.
create or replace function public.record_commission_payout(p_payout jsonb, p_patient_ids bigint[]) returns jsonb
language plpgsql
set search_path to 'public'
as $$
declare
  v_payout jsonb := case when p_payout is null or pg_catalog.jsonb_typeof(p_payout) = 'null' then null
                         else p_payout end;
  v_id uuid := (v_payout ->> 'id')::uuid;
  v_org uuid := (v_payout ->> 'organization_id')::uuid;
  v_paid_at timestamptz := (v_payout ->> 'paid_at')::timestamptz;
  v_named integer;
  v_linked integer;
  v_visits jsonb;
begin
  if v_id is null or v_org is null then
    raise exception 'EMPTY_PAYOUT_ROW';
  end if;
  if not exists (select 1 from pg_catalog.unnest(p_patient_ids) i where i is not null) then
    raise exception 'NO_PAYOUT_VISITS';
  end if;
  if not public.rows_hold_money(v_payout, 'amount', 0) then
    raise exception 'INVALID_PAYOUT_AMOUNT';
  end if;
  if v_payout ? 'entry_count' and pg_catalog.jsonb_typeof(v_payout -> 'entry_count') <> 'null'
     and coalesce(public.numeric_or_null(v_payout ->> 'entry_count') not between 0 and 2147483647
                  or public.numeric_or_null(v_payout ->> 'entry_count') % 1 <> 0, true) then
    raise exception 'INVALID_ENTRY_COUNT';
  end if;
  select coalesce(pg_catalog.jsonb_agg(p.uuid order by p.id), '[]') into v_visits
    from public.patients p
   where p.organization_id = v_org and p.id = any (p_patient_ids) and p.commission_status is distinct from 'paid';
  perform public.insert_json_rows('public.commission_payouts'::regclass,
                                  v_payout || pg_catalog.jsonb_build_object('visit_uuids', v_visits));

  select count(distinct i) into v_named from pg_catalog.unnest(p_patient_ids) i where i is not null;
  update public.patients p
     set commission_status = 'paid',
         commission_paid_at = v_paid_at,
         commission_payout_id = v_id,
         updated_at = now()
   where p.organization_id = v_org
     and p.id = any (p_patient_ids)
     and p.commission_status is distinct from 'paid';
  get diagnostics v_linked = row_count;
  if v_linked < v_named then
    raise exception 'COMMISSION_NOT_OWED: % of % visits are already paid or not of this clinic',
      v_named - v_linked, v_named;
  end if;
  return pg_catalog.jsonb_build_object('payout_id', v_id, 'linked', v_linked);
end
$$;

-- Before each payout a caller writes: a reversal gives back a payout once.
-- Two desks giving back one payout at the same moment meet on a lock of
-- their own (a caller may not lock a payout row: payouts take no updates).
create or replace function public.commission_payouts_reversed_once() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if not public.runs_as_caller() or new.reverses_id is null then
    return new;
  end if;
  perform pg_catalog.pg_advisory_xact_lock(pg_catalog.hashtextextended('payout reversal ' || new.reverses_id::text, 0));
  if exists (select 1 from public.commission_payouts o
              where o.reverses_id = new.reverses_id and o.organization_id = new.organization_id) then
    raise exception 'PAYOUT_ALREADY_REVERSED: that payout has been given back already';
  end if;
  return new;
end
$$;

create or replace trigger commission_payouts_reversed_once before insert on public.commission_payouts
  for each row execute function public.commission_payouts_reversed_once();

grant execute on function public.patients_commission_version(), public.commission_payouts_reversed_once()
  to anon, authenticated, service_role;
