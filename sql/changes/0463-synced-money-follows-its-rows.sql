-- The sync writes a wallet's, a visit's and a person's rows whole, as the
-- side that sent them last had them, and lands ledger entries, payments and
-- write-offs without the triggers that move those figures (replica mode). Two
-- sites that took money on one wallet or visit before they met would each
-- keep the last writer's figure: a balance that is not its ledger, a visit
-- paid less than its payments. So wherever the sync applies such rows (a
-- PC's push at the cloud, a pull or a copy at a PC), the figures they feed
-- are worked out again from the rows in the same transaction: the wallets'
-- balances, the visits' paid amount, status, method and written-off amount,
-- and what the persons owe.
--
-- A figure is written only where it differs, and under the applying sync's
-- origin: at the cloud that of the PC that pushed, so the change goes to the
-- other PCs and not back to it (it works the same figure out from the same
-- rows); at a PC "cloud", which it never pushes. No row goes back and forth.

-- The wallets, visits and persons whose figures the rows in `p_rows` feed, as
-- the rows stand now: a JSON object of arrays "wallets", "visits" and
-- "persons". `p_rows` holds the keys ("id") of the written rows by table,
-- its members named as the sync names the tables. With a clinic, only its
-- wallets, visits and persons.
create function public.zizo_sync_money_parents(p_rows jsonb, p_clinic uuid) returns jsonb
language sql stable
set search_path to 'public'
as $$
  with visits as (
    select p.id, p.patient_profile_id
      from public.patients p
     where p.id in (select k::bigint from jsonb_array_elements_text(p_rows -> 'public.patients') k
                    union all
                    select vp.patient_id from public.visit_payments vp
                     where vp.id in (select k::uuid from jsonb_array_elements_text(p_rows -> 'public.visit_payments') k)
                    union all
                    select w.patient_id from public.write_offs w
                     where w.id in (select k::uuid from jsonb_array_elements_text(p_rows -> 'public.write_offs') k))
       and (p_clinic is null or p.organization_id = p_clinic)
  ), wallets as (
    select b.id
      from public.billing_accounts b
     where b.id in (select k::uuid from jsonb_array_elements_text(p_rows -> 'public.billing_accounts') k
                    union all
                    select l.billing_account_id from public.billing_ledger_transactions l
                     where l.id in (select k::uuid
                                      from jsonb_array_elements_text(p_rows -> 'public.billing_ledger_transactions') k))
       and (p_clinic is null or b.organization_id = p_clinic)
  ), persons as (
    select pp.id
      from public.patient_profiles pp
     where pp.id in (select k::bigint from jsonb_array_elements_text(p_rows -> 'public.patient_profiles') k
                     union all
                     select v.patient_profile_id from visits v)
       and (p_clinic is null or pp.organization_id = p_clinic)
  )
  select jsonb_build_object('visits', (select coalesce(jsonb_agg(v.id), '[]') from visits v),
                            'wallets', (select coalesce(jsonb_agg(w.id), '[]') from wallets w),
                            'persons', (select coalesce(jsonb_agg(p.id), '[]') from persons p))
$$;

-- What a visit's payments say against its net, from what they add up to
-- (`p_paid`), how many methods took money (`p_methods`) and the one there is
-- (`p_method`): the sum (rounded), the status and the method. The rule of
-- visit_payment_state, apart from its read, so that the sync works out the
-- visits it touched in one statement. A one-row table, so that the planner
-- inlines it into that statement rather than calling it for each visit.
create function public.visit_payment_of(p_paid numeric, p_methods bigint, p_method text, p_net numeric)
returns table (paid numeric, status text, method text)
language sql immutable
as $$
  select pg_catalog.round(p_paid, 2),
         case when coalesce(p_net, 0) <= 0 or p_paid >= coalesce(p_net, 0) - 0.005 then 'paid'
              when p_paid > 0.005 then 'partial'
              else 'unpaid' end,
         case p_methods when 0 then 'cash' when 1 then p_method else 'split' end
$$;

create or replace function public.visit_payment_state(p_visit bigint, p_net numeric,
                                                      out paid numeric, out status text, out method text)
language plpgsql stable
set search_path to 'public'
as $$
declare
  v_paid numeric;
  v_methods bigint;
  v_method text;
begin
  select coalesce(sum(vp.amount), 0),
         count(distinct vp.method) filter (where vp.amount > 0),
         min(vp.method) filter (where vp.amount > 0)
    into v_paid, v_methods, v_method
    from public.visit_payments vp
   where vp.patient_id = p_visit;
  select m.paid, m.status, m.method into paid, status, method
    from public.visit_payment_of(v_paid, v_methods, v_method, p_net) m;
end
$$;

-- After the sync's writes: the figures fed by the rows of `p_rows`, as they
-- stand now and as zizo_sync_money_parents read them before the writes
-- (`p_before`: a visit that moved to another person, or a row deleted,
-- fed figures it feeds no longer), worked out again from their rows. Each
-- row is locked before its figure is read, visits, then wallets, then
-- persons, each in id order, as the callers' money functions take them: a
-- caller's entry or payment committed meanwhile is counted, and one after
-- waits for this transaction.
create function public.zizo_sync_money_follows(p_rows jsonb, p_before jsonb, p_clinic uuid) returns void
language plpgsql
set search_path to 'public'
as $$
declare
  v_now jsonb := public.zizo_sync_money_parents(p_rows, p_clinic);
  v_visits bigint[];
  v_wallets uuid[];
  v_persons bigint[];
begin
  v_visits := array(select distinct k::bigint
                      from jsonb_array_elements_text((v_now -> 'visits') || coalesce(p_before -> 'visits', '[]')) k
                     order by 1);
  v_wallets := array(select distinct k::uuid
                       from jsonb_array_elements_text((v_now -> 'wallets') || coalesce(p_before -> 'wallets', '[]')) k
                      order by 1);
  v_persons := array(select distinct k::bigint
                       from jsonb_array_elements_text((v_now -> 'persons') || coalesce(p_before -> 'persons', '[]')) k
                      order by 1);

  perform 1 from public.patients p where p.id = any(v_visits) order by p.id for no key update;
  update public.patients p
     set paid_amount = pg_catalog.trim_scale(s.paid), payment_status = s.status, payment_method = s.method,
         written_off_amount = pg_catalog.trim_scale(s.written), updated_at = now()
    from (select v.id, m.paid, m.status, m.method, public.visit_written_off(v.id) as written
            from public.patients v
            left join (select vp.patient_id, sum(vp.amount) as paid,
                              count(distinct vp.method) filter (where vp.amount > 0) as methods,
                              min(vp.method) filter (where vp.amount > 0) as method
                         from public.visit_payments vp
                        where vp.patient_id = any(v_visits)
                        group by vp.patient_id) pay on pay.patient_id = v.id
           cross join lateral public.visit_payment_of(coalesce(pay.paid, 0), coalesce(pay.methods, 0), pay.method,
                                                      v.net_amount) m
           where v.id = any(v_visits)) s
   where p.id = s.id
     and (p.paid_amount, p.payment_status, p.payment_method, p.written_off_amount)
         is distinct from (s.paid, s.status, s.method, s.written);

  perform 1 from public.billing_accounts b where b.id = any(v_wallets) order by b.id for no key update;
  update public.billing_accounts b
     set balance = s.total, updated_at = now()
    from (select w.id, coalesce(sum(l.amount), 0) as total
            from public.billing_accounts w
            left join public.billing_ledger_transactions l
              on l.billing_account_id = w.id and l.organization_id = w.organization_id
           where w.id = any(v_wallets)
           group by w.id) s
   where b.id = s.id and b.balance is distinct from s.total;

  perform 1 from public.patient_profiles pp where pp.id = any(v_persons) order by pp.id for no key update;
  update public.patient_profiles pp
     set outstanding_balance = s.owed, updated_at = now()
    from (select x.id, public.person_owes(x.id) as owed from unnest(v_persons) x(id)) s
   where pp.id = s.id and pp.outstanding_balance is distinct from s.owed;
end
$$;

revoke all on function public.zizo_sync_money_parents(jsonb, uuid),
  public.zizo_sync_money_follows(jsonb, jsonb, uuid) from public, anon, authenticated;
grant execute on function public.zizo_sync_money_parents(jsonb, uuid),
  public.zizo_sync_money_follows(jsonb, jsonb, uuid) to service_role;
-- Called by visit_payment_state, with the caller's rights.
grant execute on function public.visit_payment_of(numeric, bigint, text, numeric) to anon, authenticated, service_role;
