-- What a clinic does once with its money: a ledger entry is given back by
-- one reversal, a payment taken back once, a write-off put back once, a
-- wallet debit pays one tender. The money rules hold each writer to that
-- where it writes (sql/changes/0110, 0400), but two sites cut off from each
-- other each do it once, and the sync lands their rows without those rules
-- (replica mode). The first to reach the cloud stands: the cloud refuses a
-- push that brings the same thing done again, as done elsewhere, and the PC
-- that did it takes its row back, so no money moves twice on any side.

-- Of `p_rows` (ids by table, as the sync names the tables), those not
-- stored yet: the rows a push brings new.
create function public.zizo_sync_new_rows(p_rows jsonb) returns jsonb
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
        where not exists (select from public.write_offs w where w.id = k::uuid)))
$$;

-- Of the new rows `p_rows` (as zizo_sync_new_rows gives them) once written,
-- those that do again what another row of their clinic did first: each with
-- its table, key and what it did. The indexes sql/sync.sql puts on what
-- names the rows serve each look-up.
create function public.zizo_done_elsewhere(p_rows jsonb)
returns table (table_name text, key jsonb, what text)
language sql stable
set search_path to 'public'
as $$
  select 'public.billing_ledger_transactions', pg_catalog.jsonb_build_object('id', l.id),
         'its ledger entry was reversed'
    from public.billing_ledger_transactions l
   where l.id in (select k::uuid from pg_catalog.jsonb_array_elements_text(p_rows -> 'public.billing_ledger_transactions') k)
     and l.type = 'reversal'
     and exists (select from public.billing_ledger_transactions o
                  where o.billing_account_id = l.billing_account_id and o.organization_id = l.organization_id
                    and o.type = 'reversal' and o.reference_id = l.reference_id and o.id <> l.id)
  union all
  select 'public.visit_payments', pg_catalog.jsonb_build_object('id', p.id), 'its payment was taken back'
    from public.visit_payments p
   where p.id in (select k::uuid from pg_catalog.jsonb_array_elements_text(p_rows -> 'public.visit_payments') k)
     and p.reverses_id is not null
     and exists (select from public.visit_payments o
                  where o.reverses_id = p.reverses_id and o.organization_id = p.organization_id and o.id <> p.id)
  union all
  select 'public.visit_payments', pg_catalog.jsonb_build_object('id', p.id), 'its wallet debit paid a tender'
    from public.visit_payments p
   where p.id in (select k::uuid from pg_catalog.jsonb_array_elements_text(p_rows -> 'public.visit_payments') k)
     and p.amount > 0 and p.ledger_transaction_id is not null
     and exists (select from public.visit_payments o
                  where o.ledger_transaction_id = p.ledger_transaction_id and o.organization_id = p.organization_id
                    and o.amount > 0 and o.id <> p.id)
  union all
  select 'public.write_offs', pg_catalog.jsonb_build_object('id', w.id), 'its write-off was put back'
    from public.write_offs w
   where w.id in (select k::uuid from pg_catalog.jsonb_array_elements_text(p_rows -> 'public.write_offs') k)
     and w.reverses_id is not null
     and exists (select from public.write_offs o
                  where o.reverses_id = w.reverses_id and o.organization_id = w.organization_id and o.id <> w.id)
$$;

revoke all on function public.zizo_sync_new_rows(jsonb), public.zizo_done_elsewhere(jsonb)
  from public, anon, authenticated;
grant execute on function public.zizo_sync_new_rows(jsonb), public.zizo_done_elsewhere(jsonb) to service_role;
