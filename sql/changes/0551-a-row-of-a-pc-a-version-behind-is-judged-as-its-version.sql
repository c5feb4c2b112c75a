-- A PC a version behind pushes its rows as its own database holds them,
-- without the columns this version added: a visit without the version of
-- its commission (sql/changes/0520), a wallet without that of its close
-- (0521), a payment without its keeping apart (0522). The intake keeps the
-- cloud's stored value of a column a row does not carry, so such a row read
-- as one of the same version with another state, "changed apart", and was
-- refused as done elsewhere; and that PC takes a refused row back by
-- deleting it, a visit with its tests and payments or a wallet among them.
-- Its rows are judged as its own version's cloud judged them instead:
--
-- - its change of a visit's commission or a wallet's close counts as one
--   change, as a request's would (the cloud's version moves on), so that a
--   row of another PC that did not know of it reads as behind it;
-- - a close of a wallet that holds money once the push is written stands
--   as written, and gives way as a close another site did not know of
--   does: the cloud reopens the wallet and says so in the audit;
-- - its payment that settles a balance settled elsewhere stands, since that
--   PC cannot keep cash apart.
--
-- The intake names such rows in the rows it read before its writes, under
-- "earlier": {"visits": [ids], "wallets": [ids], "payments": [ids]}.

-- After the writes: the versions of the earlier PCs' visits and wallets
-- whose commission or close the push changed, moved on from the cloud's.
create or replace function public.zizo_sync_count_earlier_changes(p_held jsonb) returns void
language sql
set search_path to 'public'
as $$
  update public.patients v
     set commission_version = (h.row ->> 'commission_version')::integer + 1
    from pg_catalog.jsonb_each(p_held -> 'visits') h(id, row)
   where v.id = h.id::bigint
     and v.id in (select public.bigint_or_null(k)
                    from pg_catalog.jsonb_array_elements_text(p_held -> 'earlier' -> 'visits') k)
     and (v.commission_status, v.commission_paid_at, v.commission_payout_id)
         is distinct from (h.row ->> 'commission_status', (h.row ->> 'commission_paid_at')::timestamptz,
                           (h.row ->> 'commission_payout_id')::uuid);
  update public.billing_accounts b
     set close_version = (h.row ->> 'close_version')::integer + 1
    from pg_catalog.jsonb_each(p_held -> 'wallets') h(id, row)
   where b.id = h.id::uuid
     and b.id in (select public.uuid_or_null(k)
                    from pg_catalog.jsonb_array_elements_text(p_held -> 'earlier' -> 'wallets') k)
     and (b.closed_at is null) <> (h.row -> 'closed_at' = 'null'::jsonb);
$$;

-- As in sql/changes/0523, the earlier PCs' payments and closes left to the
-- rules above.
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
             and not exists (select from pg_catalog.jsonb_array_elements_text(p_held -> 'earlier' -> 'payments') k
                      where public.uuid_or_null(k) = p.id)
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
     and not exists (select from pg_catalog.jsonb_array_elements_text(p_held -> 'earlier' -> 'wallets') k
                      where public.uuid_or_null(k) = b.id)
$$;

-- As in sql/changes/0523, with the closes of the earlier PCs above.
create or replace function public.zizo_sync_reopen_closed_wallets(p_rows jsonb, p_held jsonb) returns void
language plpgsql
set search_path to 'public'
as $$
declare
  v_origin text := pg_catalog.current_setting('zizo.origin', true);
begin
  perform pg_catalog.set_config('zizo.origin', '', true);
  with moved as (
    select b.id, b.organization_id, b.name, b.closed_at, b.closed_reason, b.balance,
           'Money moved on this wallet at another site that did not know it was closed: the money stands and the '
           'close is undone' as why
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
    union all
    -- closed by this push, from a PC that cannot be told its close came
    -- after money it did not know of
    select b.id, b.organization_id, b.name, b.closed_at, b.closed_reason, b.balance,
           'This wallet was closed at a site that did not know money had moved on it: the money stands and the '
           'close is undone'
      from public.billing_accounts b
     where b.closed_at is not null and coalesce(b.balance, 0) <> 0
       and b.id in (select public.uuid_or_null(k)
                      from pg_catalog.jsonb_array_elements_text(p_held -> 'earlier' -> 'wallets') k)
       and p_held -> 'wallets' -> b.id::text -> 'closed_at' = 'null'::jsonb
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
         m.why, 'cloud'
    from moved m join reopened r on r.id = m.id;
  perform pg_catalog.set_config('zizo.origin', coalesce(v_origin, ''), true);
end
$$;

revoke all on function public.zizo_sync_count_earlier_changes(jsonb) from public, anon, authenticated;
grant execute on function public.zizo_sync_count_earlier_changes(jsonb) to service_role;
