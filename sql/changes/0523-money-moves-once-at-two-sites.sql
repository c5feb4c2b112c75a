-- Every rule that has a clinic do a thing with its money once holds at two
-- sites cut off from each other, as sql/changes/0482 began: the first to
-- reach the cloud stands, and the cloud refuses a push that does the thing
-- again, as done elsewhere, so that its PC takes its row back (or, for cash
-- that crossed a drawer, keeps it apart: sql/changes/0522). Besides the four
-- of 0482:
--
-- - a visit's balance is settled once: payments and write-offs made apart
--   may together settle it, never pay or write off more than it owes;
-- - a visit's referral commission is paid once: neither a payout nor a
--   visit row that pays a commission the cloud holds paid otherwise, nor a
--   visit row behind a commission change the cloud holds (a payment or a
--   putting back it never learnt of), stands;
-- - a payout is given back once;
-- - a receipt print names a payment that exists: a print of a payment taken
--   back goes with it;
-- - a wallet's close is never lost and a closed wallet holds no money: a
--   wallet row behind a close or reopen the cloud holds, or a close of a
--   wallet that holds money once the push is written, is refused. Money that
--   moved on a wallet closed at another site stands, and the close gives
--   way: the cloud reopens the wallet and says so in the audit.
--
-- A refused change of a row the cloud holds (a visit, a wallet) is answered
-- with the cloud's row, which its PC writes in place of its own.

-- As in sql/changes/0482, with the payouts and the receipt prints.
create or replace function public.zizo_sync_new_rows(p_rows jsonb) returns jsonb
language sql stable
set search_path to 'public'
as $$
  select pg_catalog.jsonb_build_object(
    'public.billing_ledger_transactions',
      (select coalesce(pg_catalog.jsonb_agg(k), '[]') from pg_catalog.jsonb_array_elements_text(
               p_rows -> 'public.billing_ledger_transactions') k
        where not exists (select from public.billing_ledger_transactions l where l.id = k::uuid)),
    'public.visit_payments',
      (select coalesce(pg_catalog.jsonb_agg(k), '[]') from pg_catalog.jsonb_array_elements_text(
               p_rows -> 'public.visit_payments') k
        where not exists (select from public.visit_payments p where p.id = k::uuid)),
    'public.write_offs',
      (select coalesce(pg_catalog.jsonb_agg(k), '[]') from pg_catalog.jsonb_array_elements_text(
               p_rows -> 'public.write_offs') k
        where not exists (select from public.write_offs w where w.id = k::uuid)),
    'public.commission_payouts',
      (select coalesce(pg_catalog.jsonb_agg(k), '[]') from pg_catalog.jsonb_array_elements_text(
               p_rows -> 'public.commission_payouts') k
        where not exists (select from public.commission_payouts c where c.id = k::uuid)),
    'public.receipt_prints',
      (select coalesce(pg_catalog.jsonb_agg(k), '[]') from pg_catalog.jsonb_array_elements_text(
               p_rows -> 'public.receipt_prints') k
        where not exists (select from public.receipt_prints r where r.id = k::uuid)))
$$;

-- The clinic's visits and wallets a push changes, as the cloud holds them
-- before the push is written: the visits and wallets its rows change
-- (`p_rows`, ids by table as the sync names the tables) and the visits its
-- payouts pay (`p_named`, a JSON array of their uuids). Each is locked first,
-- visits then wallets, each in id order, as the money figures take them, so
-- that another push or a desk changing one meanwhile is met in turn. A JSON
-- object: "visits" (the changed visits' rows by id), "named" (whether each
-- visit a payout pays is paid, and by which payout, by uuid) and "wallets"
-- (the changed wallets' rows by id).
create or replace function public.zizo_sync_held_rows(p_rows jsonb, p_named jsonb, p_clinic uuid) returns jsonb
language plpgsql
set search_path to 'public'
as $$
declare
  v_visits bigint[] := array(select k::bigint
                               from pg_catalog.jsonb_array_elements_text(p_rows -> 'public.patients') k);
  v_named uuid[] := array(select k::uuid from pg_catalog.jsonb_array_elements_text(p_named) k);
  v_wallets uuid[] := array(select k::uuid
                              from pg_catalog.jsonb_array_elements_text(p_rows -> 'public.billing_accounts') k);
  v_changed jsonb;
  v_paid jsonb;
  v_accounts jsonb;
begin
  perform 1 from public.patients p
   where p.organization_id = p_clinic and (p.id = any(v_visits) or p.uuid = any(v_named))
   order by p.id for no key update;
  select coalesce(pg_catalog.jsonb_object_agg(p.id::text, pg_catalog.to_jsonb(p)), '{}') into v_changed
    from public.patients p where p.organization_id = p_clinic and p.id = any(v_visits);
  select coalesce(pg_catalog.jsonb_object_agg(p.uuid::text,
                    pg_catalog.jsonb_build_object('paid', p.commission_status is not distinct from 'paid',
                                                  'payout', p.commission_payout_id)), '{}')
    into v_paid
    from public.patients p where p.organization_id = p_clinic and p.uuid = any(v_named);
  perform 1 from public.billing_accounts b
   where b.organization_id = p_clinic and b.id = any(v_wallets)
   order by b.id for no key update;
  select coalesce(pg_catalog.jsonb_object_agg(b.id::text, pg_catalog.to_jsonb(b)), '{}') into v_accounts
    from public.billing_accounts b where b.organization_id = p_clinic and b.id = any(v_wallets);
  return pg_catalog.jsonb_build_object('visits', v_changed, 'named', v_paid, 'wallets', v_accounts);
end
$$;

-- Of the new rows `p_rows` (as zizo_sync_new_rows gives them) and the rows
-- the push changed (`p_held`, as zizo_sync_held_rows read them before), once
-- written and their money figures worked out again: those that do again what
-- another row of their clinic did first, or that change a visit's commission
-- or a wallet's close behind the cloud. Each with its table, key and what it
-- did, and for a changed row the row the cloud held, which stands in its
-- place. A row kept apart (sql/changes/0522) does nothing again.
drop function if exists public.zizo_done_elsewhere(jsonb);
create or replace function public.zizo_done_elsewhere(p_rows jsonb, p_held jsonb)
returns table (table_name text, key jsonb, what text, standing jsonb)
language sql stable
set search_path to 'public'
as $$
  with fresh as (
    select t.name, k::uuid as id
      from pg_catalog.unnest(array['public.billing_ledger_transactions', 'public.visit_payments', 'public.write_offs',
                                   'public.commission_payouts', 'public.receipt_prints']) t(name)
     cross join pg_catalog.jsonb_array_elements_text(p_rows -> t.name) k
  )
  select 'public.billing_ledger_transactions', pg_catalog.jsonb_build_object('id', l.id),
         'its ledger entry was reversed', null::jsonb
    from public.billing_ledger_transactions l
   where l.id in (select f.id from fresh f where f.name = 'public.billing_ledger_transactions')
     and l.type = 'reversal'
     and exists (select from public.billing_ledger_transactions o
                  where o.billing_account_id = l.billing_account_id and o.organization_id = l.organization_id
                    and o.type = 'reversal' and o.reference_id = l.reference_id and o.id <> l.id)
  union all
  select 'public.visit_payments', pg_catalog.jsonb_build_object('id', p.id), 'its payment was taken back', null
    from public.visit_payments p
   where p.id in (select f.id from fresh f where f.name = 'public.visit_payments')
     and p.reverses_id is not null and p.follow_up is null
     and exists (select from public.visit_payments o
                  where o.reverses_id = p.reverses_id and o.organization_id = p.organization_id and o.id <> p.id
                    and o.follow_up is null)
  union all
  select 'public.visit_payments', pg_catalog.jsonb_build_object('id', p.id), 'its wallet debit paid a tender', null
    from public.visit_payments p
   where p.id in (select f.id from fresh f where f.name = 'public.visit_payments')
     and p.amount > 0 and p.ledger_transaction_id is not null and p.follow_up is null
     and exists (select from public.visit_payments o
                  where o.ledger_transaction_id = p.ledger_transaction_id and o.organization_id = p.organization_id
                    and o.amount > 0 and o.id <> p.id)
  union all
  select 'public.write_offs', pg_catalog.jsonb_build_object('id', w.id), 'its write-off was put back', null
    from public.write_offs w
   where w.id in (select f.id from fresh f where f.name = 'public.write_offs')
     and w.reverses_id is not null
     and exists (select from public.write_offs o
                  where o.reverses_id = w.reverses_id and o.organization_id = w.organization_id and o.id <> w.id)
  union all
  -- Paid and written off beyond what the visit owes, by rows made apart (one
  -- of them the cloud held before): the balance was settled.
  select s.table_name, pg_catalog.jsonb_build_object('id', s.id), 'its visit''s balance was settled', null
    from (select 'public.visit_payments' as table_name, p.id, p.patient_id, p.organization_id
            from public.visit_payments p
           where p.id in (select f.id from fresh f where f.name = 'public.visit_payments')
             and p.amount > 0 and p.follow_up is null
          union all
          select 'public.write_offs', w.id, w.patient_id, w.organization_id
            from public.write_offs w
           where w.id in (select f.id from fresh f where f.name = 'public.write_offs') and w.amount > 0) s
    join public.patients v on v.id = s.patient_id and v.organization_id = s.organization_id
   where (select coalesce(sum(x.amount), 0) from public.visit_payments x
           where x.patient_id = v.id and x.organization_id = v.organization_id and x.follow_up is null)
         + (select coalesce(sum(x.amount), 0) from public.write_offs x
             where x.patient_id = v.id and x.organization_id = v.organization_id)
         > coalesce(v.net_amount, 0) + 0.005
     and (exists (select from public.visit_payments x
                   where x.patient_id = v.id and x.organization_id = v.organization_id and x.follow_up is null
                     and x.amount > 0
                     and x.id not in (select f.id from fresh f where f.name = 'public.visit_payments'))
          or exists (select from public.write_offs x
                      where x.patient_id = v.id and x.organization_id = v.organization_id and x.amount > 0
                        and x.id not in (select f.id from fresh f where f.name = 'public.write_offs')))
  union all
  select 'public.commission_payouts', pg_catalog.jsonb_build_object('id', c.id),
         'its visit''s commission was paid', null
    from public.commission_payouts c
   where c.id in (select f.id from fresh f where f.name = 'public.commission_payouts')
     and c.reverses_id is null
     and exists (select from pg_catalog.unnest(c.visit_uuids) u(id)
                  where (p_held -> 'named' -> u.id::text ->> 'paid')::boolean
                    and (p_held -> 'named' -> u.id::text ->> 'payout') is distinct from c.id::text)
  union all
  select 'public.commission_payouts', pg_catalog.jsonb_build_object('id', c.id), 'its payout was given back', null
    from public.commission_payouts c
   where c.id in (select f.id from fresh f where f.name = 'public.commission_payouts')
     and c.reverses_id is not null
     and exists (select from public.commission_payouts o
                  where o.reverses_id = c.reverses_id and o.organization_id = c.organization_id and o.id <> c.id)
  union all
  select 'public.receipt_prints', pg_catalog.jsonb_build_object('id', r.id), 'its payment was taken back', null
    from public.receipt_prints r
   where r.id in (select f.id from fresh f where f.name = 'public.receipt_prints')
     and not exists (select from public.visit_payments p
                      where p.id = r.visit_payment_id and p.organization_id = r.organization_id)
  union all
  -- Behind the cloud's version, or at it with another state: changed apart.
  select 'public.patients', pg_catalog.jsonb_build_object('id', v.id), 'its commission was paid or put back', h.row
    from pg_catalog.jsonb_each(p_held -> 'visits') h(id, row)
    join public.patients v on v.id = h.id::bigint
   where v.commission_version < (h.row ->> 'commission_version')::integer
      or (v.commission_version = (h.row ->> 'commission_version')::integer
          and (v.commission_status, v.commission_paid_at, v.commission_payout_id)
              is distinct from (h.row ->> 'commission_status', (h.row ->> 'commission_paid_at')::timestamptz,
                                (h.row ->> 'commission_payout_id')::uuid))
  union all
  select 'public.billing_accounts', pg_catalog.jsonb_build_object('id', b.id), 'its wallet was closed or reopened',
         h.row
    from pg_catalog.jsonb_each(p_held -> 'wallets') h(id, row)
    join public.billing_accounts b on b.id = h.id::uuid
   where b.close_version < (h.row ->> 'close_version')::integer
      or (b.close_version = (h.row ->> 'close_version')::integer
          and (b.closed_at is null) <> (h.row -> 'closed_at' = 'null'::jsonb))
  union all
  -- Closed by this push while money moved on it elsewhere.
  select 'public.billing_accounts', pg_catalog.jsonb_build_object('id', b.id), 'its wallet took money', h.row
    from pg_catalog.jsonb_each(p_held -> 'wallets') h(id, row)
    join public.billing_accounts b on b.id = h.id::uuid
   where b.closed_at is not null and b.close_version > (h.row ->> 'close_version')::integer
     and coalesce(b.balance, 0) <> 0
$$;

-- After a push that does nothing again: the wallets closed before it on
-- which its new ledger entries (`p_rows`, as zizo_sync_new_rows gives them)
-- moved money. Those entries were made where the close was not known, and
-- money that moved stands: the close gives way. The wallet is reopened and
-- the audit says why, both written as the cloud's own change, so that every
-- PC takes them, the one that pushed among them.
create or replace function public.zizo_sync_reopen_closed_wallets(p_rows jsonb, p_held jsonb) returns void
language plpgsql
set search_path to 'public'
as $$
declare
  v_origin text := pg_catalog.current_setting('zizo.origin', true);
begin
  perform pg_catalog.set_config('zizo.origin', '', true);
  with moved as (
    select b.id, b.organization_id, b.name, b.closed_at, b.closed_reason, b.balance
      from public.billing_accounts b
     where b.closed_at is not null
       and b.id in (select l.billing_account_id
                      from public.billing_ledger_transactions l
                     where l.id in (select k::uuid
                                      from pg_catalog.jsonb_array_elements_text(
                                             p_rows -> 'public.billing_ledger_transactions') k)
                       and l.organization_id = b.organization_id)
       -- closed before the push: it did not change the row, or held it closed
       and coalesce(p_held -> 'wallets' -> b.id::text -> 'closed_at' <> 'null'::jsonb, true)
  ), reopened as (
    update public.billing_accounts b
       set closed_at = null, closed_reason = null, closed_by = null, close_version = b.close_version + 1,
           updated_at = pg_catalog.now()
      from moved m
     where b.id = m.id
    returning b.id
  )
  insert into public.audit_log (id, organization_id, action, entity_type, entity_id, entity_label, before, after,
                                reason, origin)
  select public.uuid_generate_v7(), m.organization_id, 'sync.close_undone', 'billing_account', m.id::text, m.name,
         pg_catalog.jsonb_build_object('closed_at', m.closed_at, 'reason', m.closed_reason),
         pg_catalog.jsonb_build_object('closed_at', null, 'balance', m.balance),
         'Money moved on this wallet at another site that did not know it was closed: the money stands and the '
         'close is undone', 'cloud'
    from moved m join reopened r on r.id = m.id;
  perform pg_catalog.set_config('zizo.origin', coalesce(v_origin, ''), true);
end
$$;

revoke all on function public.zizo_sync_held_rows(jsonb, jsonb, uuid),
  public.zizo_done_elsewhere(jsonb, jsonb), public.zizo_sync_reopen_closed_wallets(jsonb, jsonb)
  from public, anon, authenticated;
grant execute on function public.zizo_sync_held_rows(jsonb, jsonb, uuid),
  public.zizo_done_elsewhere(jsonb, jsonb), public.zizo_sync_reopen_closed_wallets(jsonb, jsonb)
  to service_role;
