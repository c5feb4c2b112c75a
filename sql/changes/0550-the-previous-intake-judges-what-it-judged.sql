-- The cloud's copies are started one after another over one database, and
-- one of the version before may be started again after this one (a
-- rollback): its intake still asks, for every push holding ledger entries,
-- payments or write-offs, what the push did again, of the one-argument form
-- that sql/changes/0523 replaced by one that also reads the rows a push
-- changed as they stood before it. Without it that copy refuses every such
-- push, and its PCs set the money aside for good.
--
-- That intake reads nothing before its writes, so this form judges what
-- needs nothing read before: what sql/changes/0482 judged (a ledger entry
-- reversed, a payment taken back, a write-off put back, a wallet debit
-- paying a tender, each twice), as the cloud now judges it, a row kept apart
-- doing nothing again; a payout given back twice; a receipt print of a
-- payment taken back; a visit's balance settled by write-offs made apart.
-- Not a payment that settles a balance settled elsewhere: a PC of that
-- version takes a refused row back by deleting it, and cash that crossed a
-- drawer keeps its row (sql/changes/0522), so it stands, as that version's
-- cloud let it stand. Neither a commission nor a wallet's close is judged:
-- both need the rows as they stood before the push.
create or replace function public.zizo_done_elsewhere(p_rows jsonb)
returns table (table_name text, key jsonb, what text)
language sql stable
set search_path to 'public'
as $$
  select d.table_name, d.key, d.what
    from public.zizo_done_elsewhere(p_rows, '{}'::jsonb) d
   where not (d.table_name = 'public.visit_payments' and d.what = 'its visit''s balance was settled')
$$;

revoke all on function public.zizo_done_elsewhere(jsonb) from public, anon, authenticated;
grant execute on function public.zizo_done_elsewhere(jsonb) to service_role;
