-- A push's visits are judged against what the cloud held of their
-- commission (sql/changes/0523, 0595): zizo_sync_held_state read every
-- pushed visit's state into the push's held rows, and the judgement after
-- the writes compared each with the visit as written. Nearly every visit a
-- PC pushes carries the commission state the cloud holds, unchanged, or a
-- later version of it, which the judgement never refuses; the push paid for
-- reading, sending and comparing all of them, and for planning the whole
-- judgement, at every push of visits.
--
-- On the sync road a visit's commission columns are written as the row
-- carries them (the version's own trigger keeps to requests), so what the
-- judgement compares after the writes is known before them. This reads and
-- locks what zizo_sync_held_state reads and locks, and holds aside only the
-- visits a push may have changed apart: all but those whose row carries a
-- later version of the commission, or the one held with the same state
-- (each member carried, compared as the text the sync carries; a member
-- missing or written otherwise keeps its visit held). The judgement after
-- the writes decides as before for every visit held aside. With no visit,
-- payout or wallet to judge, it gives null.
--
-- zizo_sync_held_state stays for the copies of the previous version that
-- still call it.
-- Whether a visit's pushed row leaves its commission as the cloud holds it,
-- or at a later version of it: each member carried and written as the
-- cloud's (compared as the text the sync carries), or a later version.
create or replace function public.zizo_pushed_commission_stands(p_pushed jsonb, p_version integer, p_status text,
                                                                p_paid_at timestamptz, p_payout uuid)
returns boolean
language sql stable
as $$
  select coalesce((p_pushed ->> 'commission_version' = p_version::text
                   and p_pushed ? 'commission_status'
                   and (p_pushed ->> 'commission_status') is not distinct from p_status
                   and p_pushed ? 'commission_paid_at'
                   and (p_pushed ->> 'commission_paid_at') is not distinct from (pg_catalog.to_jsonb(p_paid_at) #>> '{}')
                   and p_pushed ? 'commission_payout_id'
                   and (p_pushed ->> 'commission_payout_id') is not distinct from p_payout::text)
                  or public.bigint_or_null(p_pushed ->> 'commission_version') > p_version,
                  false)
$$;

create or replace function public.zizo_sync_held_to_judge(p_rows jsonb, p_named jsonb, p_clinic uuid,
                                                          p_pushed jsonb) returns jsonb
language plpgsql
set search_path to 'public'
as $$
declare
  v_visits bigint[] := array(select k::bigint
                               from pg_catalog.jsonb_array_elements_text(p_rows -> 'public.patients') k);
  v_named uuid[] := array(select k::uuid from pg_catalog.jsonb_array_elements_text(p_named) k);
  v_wallets uuid[] := array(select k::uuid
                              from pg_catalog.jsonb_array_elements_text(p_rows -> 'public.billing_accounts') k);
  v_changed jsonb := '{}';
  v_paid jsonb := '{}';
  v_accounts jsonb := '{}';
begin
  if cardinality(v_named) = 0 and cardinality(v_visits) > 0 then
    -- A push of visits and no payout: each visit read by its key.
    select coalesce(pg_catalog.jsonb_object_agg(p.id::text,
                      pg_catalog.jsonb_build_object('commission_version', p.commission_version,
                                                    'commission_status', p.commission_status,
                                                    'commission_paid_at', p.commission_paid_at,
                                                    'commission_payout_id', p.commission_payout_id))
                      filter (where not public.zizo_pushed_commission_stands(p_pushed -> p.id::text,
                                                                            p.commission_version, p.commission_status,
                                                                            p.commission_paid_at,
                                                                            p.commission_payout_id)), '{}')
      into v_changed
      from (select p.id, p.commission_version, p.commission_status, p.commission_paid_at, p.commission_payout_id
              from public.patients p
             where p.id = any(v_visits) and p.organization_id = p_clinic
             order by p.id for no key update of p) p;
  elsif cardinality(v_named) > 0 then
    -- Each visit once, marked by what names it: the push changes it, a
    -- payout pays it, or both.
    select coalesce(pg_catalog.jsonb_object_agg(p.id::text,
                      pg_catalog.jsonb_build_object('commission_version', p.commission_version,
                                                    'commission_status', p.commission_status,
                                                    'commission_paid_at', p.commission_paid_at,
                                                    'commission_payout_id', p.commission_payout_id))
                      filter (where p.changed
                                and not public.zizo_pushed_commission_stands(p_pushed -> p.id::text,
                                                                            p.commission_version, p.commission_status,
                                                                            p.commission_paid_at,
                                                                            p.commission_payout_id)), '{}'),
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
  end if;
  if cardinality(v_wallets) > 0 then
    select coalesce(pg_catalog.jsonb_object_agg(b.id::text,
                      pg_catalog.jsonb_build_object('close_version', b.close_version, 'closed_at', b.closed_at)),
                    '{}')
      into v_accounts
      from (select b.id, b.close_version, b.closed_at
              from public.billing_accounts b
             where b.organization_id = p_clinic and b.id = any(v_wallets)
             order by b.id for no key update) b;
  end if;
  if v_changed = '{}' and v_paid = '{}' and v_accounts = '{}' then
    return null;
  end if;
  return pg_catalog.jsonb_build_object('visits', v_changed, 'named', v_paid, 'wallets', v_accounts);
end
$$;

revoke all on function public.zizo_sync_held_to_judge(jsonb, jsonb, uuid, jsonb) from public, anon, authenticated;
grant execute on function public.zizo_sync_held_to_judge(jsonb, jsonb, uuid, jsonb) to service_role;
