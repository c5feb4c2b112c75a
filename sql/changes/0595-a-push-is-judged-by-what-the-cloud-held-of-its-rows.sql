-- The cloud judges a push's visits and wallets against what it held of them
-- before the push (sql/changes/0523): of a visit its commission state, of a
-- wallet its close. zizo_sync_held_rows read each whole, as JSON, for the
-- refusal to answer with: for a push of visits, most of the push's time went
-- into turning every visit into JSON, sending it to the server and back, and
-- reading it again, where the answer needs the row of one refused visit at
-- most. This reads what the judgement reads, under the same locks, and the
-- cloud reads the held row whole only for a refusal, from the rows as they
-- stood before the push's writes.
--
-- zizo_done_elsewhere and zizo_sync_reopen_closed_wallets read these as they
-- read the whole rows. zizo_sync_held_rows stays for the copies of the
-- previous version that still call it.

-- Each read also takes the lock, in one statement over the rows it locks.
create or replace function public.zizo_sync_held_state(p_rows jsonb, p_named jsonb, p_clinic uuid) returns jsonb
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
  -- Each visit once, marked by what names it: the push changes it, a payout
  -- pays it, or both. Joined by key rather than tested against the arrays,
  -- which costs every row a search of them.
  select coalesce(pg_catalog.jsonb_object_agg(p.id::text,
                    pg_catalog.jsonb_build_object('commission_version', p.commission_version,
                                                  'commission_status', p.commission_status,
                                                  'commission_paid_at', p.commission_paid_at,
                                                  'commission_payout_id', p.commission_payout_id))
                    filter (where p.changed), '{}'),
         coalesce(pg_catalog.jsonb_object_agg(p.uuid::text,
                    pg_catalog.jsonb_build_object('paid', p.commission_status is not distinct from 'paid',
                                                  'payout', p.commission_payout_id))
                    filter (where p.named), '{}')
    into v_changed, v_paid
    from (select p.id, p.uuid, p.commission_version, p.commission_status, p.commission_paid_at,
                 p.commission_payout_id, s.changed, s.named
            from (select x.id, pg_catalog.bool_or(x.changed) as changed, pg_catalog.bool_or(not x.changed) as named
                    from (select k.id, true as changed from pg_catalog.unnest(v_visits) k(id)
                          union all
                          select q.id, false from pg_catalog.unnest(v_named) u(uuid)
                            join public.patients q on q.uuid = u.uuid) x
                   group by x.id) s
            join public.patients p on p.id = s.id
           where p.organization_id = p_clinic
           order by p.id for no key update of p) p;
  select coalesce(pg_catalog.jsonb_object_agg(b.id::text,
                    pg_catalog.jsonb_build_object('close_version', b.close_version, 'closed_at', b.closed_at)),
                  '{}')
    into v_accounts
    from (select b.id, b.close_version, b.closed_at
            from public.billing_accounts b
           where b.organization_id = p_clinic and b.id = any(v_wallets)
           order by b.id for no key update) b;
  return pg_catalog.jsonb_build_object('visits', v_changed, 'named', v_paid, 'wallets', v_accounts);
end
$$;

revoke all on function public.zizo_sync_held_state(jsonb, jsonb, uuid) from public, anon, authenticated;
grant execute on function public.zizo_sync_held_state(jsonb, jsonb, uuid) to service_role;

-- The judgement is one query the cloud runs for every push, which a
-- function of its own search path kept from being planned with the query
-- that calls it: its plan was made again at every call. Without it the query
-- is planned into its caller's, which the cloud prepares once per
-- connection. Its tables are named with their schema, and the catalogue's
-- functions come first in every search path.
alter function public.zizo_done_elsewhere(jsonb, jsonb) reset search_path;
