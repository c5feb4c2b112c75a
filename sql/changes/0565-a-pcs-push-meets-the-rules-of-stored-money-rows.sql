-- The rules a member's write meets on a clinic's stored money rows hold for a
-- PC's push too. A push is written in replica mode, where the tables' own
-- rule triggers stay quiet (and most of them hold for a caller alone), so a
-- PC could set a stored ₦5,000 payment to ₦1,000, a deposit of ₦0.01 to
-- ₦5,000,000, a visit's bill to nothing, or mark a payment that stands as
-- kept apart, and every PC would pull it. Now, on a PC's push:
--
-- - a payment keeps its money and meaning: amount, method, visit, clinic,
--   when and at which stage it was taken, the row it takes back, its receipt
--   number, its wallet and debit, who took it, and whether it stands apart
--   for follow-up; a receipt's serial and series once issued;
-- - a ledger entry keeps its amount, wallet, clinic, type and reference, and
--   the visit it was written for;
-- - a department charge keeps its clinic, visit, wallet, receipt, amount and
--   method;
-- - a write-off keeps its amount, clinic, visit, category, date, the row it
--   puts back and its approver, and a new one from the clinic's approval
--   threshold up names who approved it (a desk names the member who answers
--   for it when no second person approved it);
-- - a visit keeps its bill and who took its money, and its report links
--   end when its phone changes, as they do for a member's write.
--
-- A reference a deletion empties (its foreign key's ON DELETE SET NULL) may
-- go to nothing, as the deletion at the PC made it; a charge's debit is left
-- out, since a wallet charge written without one is given one by each
-- database alike but not necessarily the same (sql/changes/0548).
--
-- Each table's rule is one statement trigger enabled always, which reads
-- the statement's stored and written rows at once from the transition tables
-- the sync's capture keeps anyway, pairs them by key (the columns the rule
-- reads alone, never in a nested loop: transition tables carry no
-- statistics, and one would meet every row with every other; nor compiled,
-- which would cost a large statement more than it saves) and notes the
-- first refusal; the push's writes done, it is raised
-- (public.zizo_sync_rules_hold, libs/zizo-server/src/sync/apply.cpp), so
-- that a row naming another clinic's row is refused in those words first.
-- The rules hold for a PC's push alone: a PC takes the cloud's rows as the
-- cloud holds them, a PC giving its own rows new numbers moves their visit
-- and receipt numbers (sql/changes/0481), and the other roads keep the rules
-- they had.

-- Whether the statement writes a PC's push at the cloud: replica mode with
-- the pushing workstation as origin (a PC taking the cloud's rows writes as
-- "cloud", the cloud's and a PC's own changes in the sync's transaction
-- with none).
create or replace function public.writes_a_pcs_push() returns boolean
language sql stable
as $$
  select pg_catalog.current_setting('session_replication_role') = 'replica'
         and coalesce(pg_catalog.current_setting('zizo.origin', true), '') not in ('', 'cloud')
$$;

-- Whether a reference changed otherwise than to nothing.
create or replace function public.moved_elsewhere(p_old anyelement, p_new anyelement) returns boolean
language sql immutable
as $$
  select p_new is not null and p_new is distinct from p_old
$$;

-- The first refusal of the push's writes, with the row's table and key after
-- its rule's name, as the sync names a refused row; raised once they are
-- all done.
create or replace function public.sync_road_refused(p_table text, p_key jsonb, p_refusal text) returns void
language plpgsql
set search_path to 'public'
as $$
declare
  v_rule text := pg_catalog.split_part(p_refusal, ': ', 1);
begin
  if coalesce(pg_catalog.current_setting('zizo.sync_refused', true), '') = '' then
    perform pg_catalog.set_config('zizo.sync_refused',
                                  pg_catalog.format('%s: %s %s: %s', v_rule, p_table, p_key,
                                                    pg_catalog.substr(p_refusal, pg_catalog.length(v_rule) + 3)),
                                  true);
  end if;
end
$$;

create or replace function public.zizo_sync_rules_hold() returns void
language plpgsql
set search_path to 'public'
as $$
declare
  v_refused text := pg_catalog.current_setting('zizo.sync_refused', true);
begin
  if coalesce(v_refused, '') <> '' then
    raise exception using errcode = 'check_violation', message = v_refused;
  end if;
end
$$;

create or replace function public.visit_payments_kept_on_the_sync_road() returns trigger
language plpgsql
set search_path to 'public'
set enable_nestloop to off
set jit to off
as $$
begin
  if public.writes_a_pcs_push() then
    perform public.sync_road_refused('public.visit_payments', pg_catalog.jsonb_build_object('id', c.id), c.refused)
       from (select n.id,
                    case
                      when (n.amount, n.method, n.patient_id, n.organization_id, n.received_at, n.stage,
                            n.reverses_id, n.receipt_number)
                           is distinct from
                           (o.amount, o.method, o.patient_id, o.organization_id, o.received_at, o.stage,
                            o.reverses_id, o.receipt_number)
                        then 'PAYMENT_IMMUTABLE: a payment is corrected by a further payment row, never by '
                             'editing this one'
                      when o.receipt_serial is not null and n.receipt_serial is distinct from o.receipt_serial
                        then 'PAYMENT_IMMUTABLE: the receipt serial is issued once'
                      when o.receipt_series is not null and n.receipt_series is distinct from o.receipt_series
                        then 'PAYMENT_IMMUTABLE: the receipt series is issued once'
                      when n.ledger_transaction_id is distinct from o.ledger_transaction_id
                           or public.moved_elsewhere(o.billing_account_id, n.billing_account_id)
                        then 'PAYMENT_IMMUTABLE: a payment keeps the wallet and the ledger entry it was taken with'
                      when public.moved_elsewhere(o.received_by_profile_id, n.received_by_profile_id)
                        then 'PAYMENT_IMMUTABLE: who took the money is recorded once'
                      when n.follow_up is distinct from o.follow_up
                        then 'PAYMENT_KEPT_APART: whether a payment stands apart for follow-up is settled when it '
                             'is written'
                    end as refused
               from zizo_rule_new n
               join zizo_rule_old o on o.id = n.id) c
      where c.refused is not null
      limit 1;
  end if;
  return null;
end
$$;

create or replace function public.billing_ledger_kept_on_the_sync_road() returns trigger
language plpgsql
set search_path to 'public'
set enable_nestloop to off
set jit to off
as $$
begin
  if public.writes_a_pcs_push() then
    perform public.sync_road_refused('public.billing_ledger_transactions', pg_catalog.jsonb_build_object('id', n.id),
                                     'LEDGER_IMMUTABLE: a ledger entry is corrected by a further entry, never by '
                                     'editing it')
       from zizo_rule_new n
       join zizo_rule_old o on o.id = n.id
      where (n.amount, n.billing_account_id, n.organization_id, n.type, n.reference_id)
            is distinct from (o.amount, o.billing_account_id, o.organization_id, o.type, o.reference_id)
         or public.moved_elsewhere(o.patient_id, n.patient_id)
      limit 1;
  end if;
  return null;
end
$$;

create or replace function public.external_department_charges_kept_on_the_sync_road() returns trigger
language plpgsql
set search_path to 'public'
set enable_nestloop to off
set jit to off
as $$
begin
  if public.writes_a_pcs_push() then
    perform public.sync_road_refused('public.external_department_charges', pg_catalog.jsonb_build_object('id', n.id),
                                     'CHARGE_IMMUTABLE: a department charge is corrected by a further entry, never '
                                     'by editing it')
       from zizo_rule_new n
       join zizo_rule_old o on o.id = n.id
      where (n.organization_id, n.patient_id, n.receipt_number, n.amount, n.payment_method)
            is distinct from (o.organization_id, o.patient_id, o.receipt_number, o.amount, o.payment_method)
         or public.moved_elsewhere(o.billing_account_id, n.billing_account_id)
      limit 1;
  end if;
  return null;
end
$$;

create or replace function public.write_offs_kept_on_the_sync_road() returns trigger
language plpgsql
set search_path to 'public'
set enable_nestloop to off
set jit to off
as $$
begin
  if public.writes_a_pcs_push() then
    perform public.sync_road_refused('public.write_offs', pg_catalog.jsonb_build_object('id', n.id),
                                     'WRITE_OFF_IMMUTABLE: a write-off is put back by a further row, never by '
                                     'editing it')
       from zizo_rule_new n
       join zizo_rule_old o on o.id = n.id
      where (n.amount, n.organization_id, n.patient_id, n.category, n.written_off_at, n.reverses_id)
            is distinct from (o.amount, o.organization_id, o.patient_id, o.category, o.written_off_at, o.reverses_id)
         or public.moved_elsewhere(o.approved_by_profile_id, n.approved_by_profile_id)
      limit 1;
  end if;
  return null;
end
$$;

-- A new write-off from the clinic's threshold up names who approved it. Who
-- that may be the push's reference check holds (a member of the clinic, or
-- one who has left it since, as a PC cut off may not know).
create or replace function public.write_offs_approved_on_the_sync_road() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if public.writes_a_pcs_push() then
    perform public.sync_road_refused('public.write_offs', pg_catalog.jsonb_build_object('id', n.id),
                                     'WRITE_OFF_NEEDS_APPROVAL: from the clinic''s approval threshold up, a '
                                     'write-off names who approved it')
       from zizo_rule_new n
       join public.organizations c on c.id = n.organization_id
      where n.amount > 0 and n.approved_by_profile_id is null
        and round(n.amount * 100) >= round(c.write_off_approval_threshold * 100)
      limit 1;
  end if;
  return null;
end
$$;

-- A visit's bill and who took its money; and, as for a member's write, the
-- report links sent to a phone a visit no longer has end.
create or replace function public.patients_kept_on_the_sync_road() returns trigger
language plpgsql
set search_path to 'public'
set enable_nestloop to off
set jit to off
as $$
declare
  v_refused text;
  v_visit bigint;
  v_moved text[];
begin
  if not public.writes_a_pcs_push() then
    return null;
  end if;
  select (pg_catalog.array_agg(c.refused) filter (where c.refused is not null))[1],
         (pg_catalog.array_agg(c.id) filter (where c.refused is not null))[1],
         pg_catalog.array_agg(c.id::text) filter (where c.moved)
    into v_refused, v_visit, v_moved
    from (select n.id,
                 case
                   when (n.total_amount, n.discount_type, n.discount_value, n.discount_amount, n.net_amount)
                        is distinct from
                        (o.total_amount, o.discount_type, o.discount_value, o.discount_amount, o.net_amount)
                     then 'VISIT_BILL_FIXED: a visit''s bill is set when it is registered'
                   when public.moved_elsewhere(o.received_by_profile_id, n.received_by_profile_id)
                     then 'VISIT_RECEIVER_FIXED: who took a visit''s money is recorded once'
                 end as refused,
                 n.phone is distinct from o.phone as moved
            from zizo_rule_new n
            join zizo_rule_old o on o.id = n.id) c;
  if v_refused is not null then
    perform public.sync_road_refused('public.patients', pg_catalog.jsonb_build_object('id', v_visit), v_refused);
  end if;
  if v_moved is not null then
    update public.whatsapp_links l
       set expires_at = pg_catalog.now()
     where l.kind = 'report' and l.subject_id = any(v_moved) and l.expires_at > pg_catalog.now();
  end if;
  return null;
end
$$;

create or replace trigger visit_payments_kept_on_the_sync_road after update on public.visit_payments
  referencing old table as zizo_rule_old new table as zizo_rule_new
  for each statement execute function public.visit_payments_kept_on_the_sync_road();
alter table public.visit_payments enable always trigger visit_payments_kept_on_the_sync_road;

create or replace trigger billing_ledger_kept_on_the_sync_road after update on public.billing_ledger_transactions
  referencing old table as zizo_rule_old new table as zizo_rule_new
  for each statement execute function public.billing_ledger_kept_on_the_sync_road();
alter table public.billing_ledger_transactions enable always trigger billing_ledger_kept_on_the_sync_road;

create or replace trigger external_department_charges_kept_on_the_sync_road
  after update on public.external_department_charges
  referencing old table as zizo_rule_old new table as zizo_rule_new
  for each statement execute function public.external_department_charges_kept_on_the_sync_road();
alter table public.external_department_charges enable always trigger external_department_charges_kept_on_the_sync_road;

create or replace trigger write_offs_kept_on_the_sync_road after update on public.write_offs
  referencing old table as zizo_rule_old new table as zizo_rule_new
  for each statement execute function public.write_offs_kept_on_the_sync_road();
alter table public.write_offs enable always trigger write_offs_kept_on_the_sync_road;

create or replace trigger write_offs_approved_on_the_sync_road after insert on public.write_offs
  referencing new table as zizo_rule_new
  for each statement execute function public.write_offs_approved_on_the_sync_road();
alter table public.write_offs enable always trigger write_offs_approved_on_the_sync_road;

create or replace trigger patients_kept_on_the_sync_road after update on public.patients
  referencing old table as zizo_rule_old new table as zizo_rule_new
  for each statement execute function public.patients_kept_on_the_sync_road();
alter table public.patients enable always trigger patients_kept_on_the_sync_road;

grant execute on function public.writes_a_pcs_push(), public.moved_elsewhere(anyelement, anyelement),
  public.sync_road_refused(text, jsonb, text), public.visit_payments_kept_on_the_sync_road(),
  public.billing_ledger_kept_on_the_sync_road(), public.external_department_charges_kept_on_the_sync_road(),
  public.write_offs_kept_on_the_sync_road(), public.write_offs_approved_on_the_sync_road(),
  public.patients_kept_on_the_sync_road()
  to anon, authenticated, service_role;
revoke all on function public.zizo_sync_rules_hold() from public, anon, authenticated;
grant execute on function public.zizo_sync_rules_hold() to service_role;
