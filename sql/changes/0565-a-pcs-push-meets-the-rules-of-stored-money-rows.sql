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
-- Each rule is one function of the stored and the written row, the refusal's
-- text or nothing. A statement trigger enabled always asks it of the
-- statement's rows at once, from the transition tables the sync's capture
-- keeps anyway, and notes the first refusal; the push's writes done, it is
-- raised (public.zizo_sync_rules_hold, libs/zizo-server/src/sync/apply.cpp),
-- so that a row naming another clinic's row is refused in those words first.
-- They hold for a PC's push alone: a PC takes the cloud's rows as the cloud
-- holds them, a PC giving its own rows new numbers moves their visit and
-- receipt numbers (sql/changes/0481), and the other roads keep the rules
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

create or replace function public.payment_edit_refused(p_old public.visit_payments, p_new public.visit_payments)
returns text
language sql immutable
as $$
  select case
    when (p_new.amount, p_new.method, p_new.patient_id, p_new.organization_id, p_new.received_at, p_new.stage,
          p_new.reverses_id, p_new.receipt_number)
         is distinct from
         (p_old.amount, p_old.method, p_old.patient_id, p_old.organization_id, p_old.received_at, p_old.stage,
          p_old.reverses_id, p_old.receipt_number)
      then 'PAYMENT_IMMUTABLE: a payment is corrected by a further payment row, never by editing this one'
    when p_old.receipt_serial is not null and p_new.receipt_serial is distinct from p_old.receipt_serial
      then 'PAYMENT_IMMUTABLE: the receipt serial is issued once'
    when p_old.receipt_series is not null and p_new.receipt_series is distinct from p_old.receipt_series
      then 'PAYMENT_IMMUTABLE: the receipt series is issued once'
    when p_new.ledger_transaction_id is distinct from p_old.ledger_transaction_id
         or public.moved_elsewhere(p_old.billing_account_id, p_new.billing_account_id)
      then 'PAYMENT_IMMUTABLE: a payment keeps the wallet and the ledger entry it was taken with'
    when public.moved_elsewhere(p_old.received_by_profile_id, p_new.received_by_profile_id)
      then 'PAYMENT_IMMUTABLE: who took the money is recorded once'
    when p_new.follow_up is distinct from p_old.follow_up
      then 'PAYMENT_KEPT_APART: whether a payment stands apart for follow-up is settled when it is written'
  end
$$;

create or replace function public.ledger_entry_edit_refused(p_old public.billing_ledger_transactions,
                                                            p_new public.billing_ledger_transactions)
returns text
language sql immutable
as $$
  select case
    when (p_new.amount, p_new.billing_account_id, p_new.organization_id, p_new.type, p_new.reference_id)
         is distinct from
         (p_old.amount, p_old.billing_account_id, p_old.organization_id, p_old.type, p_old.reference_id)
         or public.moved_elsewhere(p_old.patient_id, p_new.patient_id)
      then 'LEDGER_IMMUTABLE: a ledger entry is corrected by a further entry, never by editing it'
  end
$$;

create or replace function public.charge_edit_refused(p_old public.external_department_charges,
                                                      p_new public.external_department_charges)
returns text
language sql immutable
as $$
  select case
    when (p_new.organization_id, p_new.patient_id, p_new.receipt_number, p_new.amount, p_new.payment_method)
         is distinct from
         (p_old.organization_id, p_old.patient_id, p_old.receipt_number, p_old.amount, p_old.payment_method)
         or public.moved_elsewhere(p_old.billing_account_id, p_new.billing_account_id)
      then 'CHARGE_IMMUTABLE: a department charge is corrected by a further entry, never by editing it'
  end
$$;

create or replace function public.write_off_edit_refused(p_old public.write_offs, p_new public.write_offs)
returns text
language sql immutable
as $$
  select case
    when (p_new.amount, p_new.organization_id, p_new.patient_id, p_new.category, p_new.written_off_at,
          p_new.reverses_id)
         is distinct from
         (p_old.amount, p_old.organization_id, p_old.patient_id, p_old.category, p_old.written_off_at,
          p_old.reverses_id)
         or public.moved_elsewhere(p_old.approved_by_profile_id, p_new.approved_by_profile_id)
      then 'WRITE_OFF_IMMUTABLE: a write-off is put back by a further row, never by editing it'
  end
$$;

-- A new write-off (p_old is none) from the clinic's threshold up names who
-- approved it. Who that may be the push's reference check holds (a member of
-- the clinic, or one who has left it since, as a PC cut off may not know).
create or replace function public.write_off_approval_refused(p_old public.write_offs, p_new public.write_offs)
returns text
language sql stable
as $$
  select case
    when p_new.amount > 0 and p_new.approved_by_profile_id is null
         and round(p_new.amount * 100) >= (select round(o.write_off_approval_threshold * 100)
                                              from public.organizations o where o.id = p_new.organization_id)
      then 'WRITE_OFF_NEEDS_APPROVAL: from the clinic''s approval threshold up, a write-off names who approved it'
  end
$$;

create or replace function public.visit_money_edit_refused(p_old public.patients, p_new public.patients)
returns text
language sql immutable
as $$
  select case
    when (p_new.total_amount, p_new.discount_type, p_new.discount_value, p_new.discount_amount, p_new.net_amount)
         is distinct from
         (p_old.total_amount, p_old.discount_type, p_old.discount_value, p_old.discount_amount, p_old.net_amount)
      then 'VISIT_BILL_FIXED: a visit''s bill is set when it is registered'
    when public.moved_elsewhere(p_old.received_by_profile_id, p_new.received_by_profile_id)
      then 'VISIT_RECEIVER_FIXED: who took a visit''s money is recorded once'
  end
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

-- Each pairs a statement's stored and written rows by their key. Transition
-- tables carry no statistics, and a nested loop over them would meet every
-- row with every other: the pairs are hashed.
create or replace function public.visit_payments_kept_on_the_sync_road() returns trigger
language plpgsql
set search_path to 'public'
set enable_nestloop to off
as $$
begin
  if public.writes_a_pcs_push() then
    perform public.sync_road_refused('public.visit_payments', pg_catalog.jsonb_build_object('id', n.id), r.refused)
       from zizo_rule_new n
       join zizo_rule_old o on o.id = n.id
      cross join lateral (select public.payment_edit_refused(o, n) as refused) r
      where r.refused is not null
      limit 1;
  end if;
  return null;
end
$$;

create or replace function public.billing_ledger_kept_on_the_sync_road() returns trigger
language plpgsql
set search_path to 'public'
set enable_nestloop to off
as $$
begin
  if public.writes_a_pcs_push() then
    perform public.sync_road_refused('public.billing_ledger_transactions', pg_catalog.jsonb_build_object('id', n.id),
                                     r.refused)
       from zizo_rule_new n
       join zizo_rule_old o on o.id = n.id
      cross join lateral (select public.ledger_entry_edit_refused(o, n) as refused) r
      where r.refused is not null
      limit 1;
  end if;
  return null;
end
$$;

create or replace function public.external_department_charges_kept_on_the_sync_road() returns trigger
language plpgsql
set search_path to 'public'
set enable_nestloop to off
as $$
begin
  if public.writes_a_pcs_push() then
    perform public.sync_road_refused('public.external_department_charges', pg_catalog.jsonb_build_object('id', n.id),
                                     r.refused)
       from zizo_rule_new n
       join zizo_rule_old o on o.id = n.id
      cross join lateral (select public.charge_edit_refused(o, n) as refused) r
      where r.refused is not null
      limit 1;
  end if;
  return null;
end
$$;

create or replace function public.write_offs_kept_on_the_sync_road() returns trigger
language plpgsql
set search_path to 'public'
set enable_nestloop to off
as $$
begin
  if public.writes_a_pcs_push() then
    perform public.sync_road_refused('public.write_offs', pg_catalog.jsonb_build_object('id', n.id), r.refused)
       from zizo_rule_new n
       join zizo_rule_old o on o.id = n.id
      cross join lateral (select public.write_off_edit_refused(o, n) as refused) r
      where r.refused is not null
      limit 1;
  end if;
  return null;
end
$$;

create or replace function public.write_offs_approved_on_the_sync_road() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if public.writes_a_pcs_push() then
    perform public.sync_road_refused('public.write_offs', pg_catalog.jsonb_build_object('id', n.id), r.refused)
       from zizo_rule_new n
      cross join lateral (select public.write_off_approval_refused(null, n) as refused) r
      where n.amount > 0 and r.refused is not null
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
as $$
declare
  v_refused text;
  v_visit bigint;
  v_moved text[];
begin
  if not public.writes_a_pcs_push() then
    return null;
  end if;
  select (pg_catalog.array_agg(r.refused) filter (where r.refused is not null))[1],
         (pg_catalog.array_agg(n.id) filter (where r.refused is not null))[1],
         pg_catalog.array_agg(n.id::text) filter (where n.phone is distinct from o.phone)
    into v_refused, v_visit, v_moved
    from zizo_rule_new n
    join zizo_rule_old o on o.id = n.id
   cross join lateral (select public.visit_money_edit_refused(o, n) as refused) r;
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
  public.payment_edit_refused(public.visit_payments, public.visit_payments),
  public.ledger_entry_edit_refused(public.billing_ledger_transactions, public.billing_ledger_transactions),
  public.charge_edit_refused(public.external_department_charges, public.external_department_charges),
  public.write_off_edit_refused(public.write_offs, public.write_offs),
  public.write_off_approval_refused(public.write_offs, public.write_offs),
  public.visit_money_edit_refused(public.patients, public.patients),
  public.sync_road_refused(text, jsonb, text), public.visit_payments_kept_on_the_sync_road(),
  public.billing_ledger_kept_on_the_sync_road(), public.external_department_charges_kept_on_the_sync_road(),
  public.write_offs_kept_on_the_sync_road(), public.write_offs_approved_on_the_sync_road(),
  public.patients_kept_on_the_sync_road()
  to anon, authenticated, service_role;
revoke all on function public.zizo_sync_rules_hold() from public, anon, authenticated;
grant execute on function public.zizo_sync_rules_hold() to service_role;
