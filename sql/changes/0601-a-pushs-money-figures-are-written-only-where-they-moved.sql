-- After a push's writes, zizo_sync_money_follows works out again the figures
-- of the visits, wallets and persons its money rows feed, and writes those
-- that differ from what their rows hold. Each of its three updates ran
-- whether any figure had moved or not, and an update that changes no row
-- still calls every statement trigger of its table (the sync log, the live
-- feed, the rules of the sync road, a visit's copies): for a push of visits
-- whose payments are where they were, as most are, a few milliseconds spent
-- on nothing at every push.
--
-- The figures that moved are read first, under the same locks, and each
-- table is updated only when one did, with the same values as before.
-- Same signature: the previous version's copies call it alike.
create or replace function public.zizo_sync_money_follows(p_rows jsonb, p_before jsonb, p_clinic uuid) returns void
language plpgsql
set search_path to 'public'
as $$
declare
  v_now jsonb := public.zizo_sync_money_parents(p_rows, p_clinic);
  v_visits bigint[];
  v_wallets uuid[];
  v_persons bigint[];
  v_ids bigint[];
  v_paid numeric[];
  v_status text[];
  v_method text[];
  v_written numeric[];
  v_wallet_ids uuid[];
  v_totals numeric[];
  v_owed numeric[];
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

  if cardinality(v_visits) > 0 then
    perform 1 from public.patients p where p.id = any(v_visits) order by p.id for no key update;
    select array_agg(s.id order by s.id), array_agg(s.paid order by s.id), array_agg(s.status order by s.id),
           array_agg(s.method order by s.id), array_agg(s.written order by s.id)
      into v_ids, v_paid, v_status, v_method, v_written
      from (select v.id, m.paid, m.status, m.method, round(coalesce(wo.written, 0), 2) as written
              from public.patients v
              left join (select vp.patient_id, vp.organization_id, sum(vp.amount) as paid,
                                count(distinct vp.method) filter (where vp.amount > 0) as methods,
                                min(vp.method) filter (where vp.amount > 0) as method
                           from public.visit_payments vp
                          where vp.patient_id = any(v_visits) and vp.follow_up is null
                          group by vp.patient_id, vp.organization_id) pay
                on pay.patient_id = v.id and pay.organization_id = v.organization_id
              left join (select w.patient_id, w.organization_id, sum(w.amount) as written
                           from public.write_offs w
                          where w.patient_id = any(v_visits)
                          group by w.patient_id, w.organization_id) wo
                on wo.patient_id = v.id and wo.organization_id = v.organization_id
             cross join lateral public.visit_payment_of(coalesce(pay.paid, 0), coalesce(pay.methods, 0), pay.method,
                                                        v.net_amount) m
             where v.id = any(v_visits)
               and (v.paid_amount, v.payment_status, v.payment_method, v.written_off_amount)
                   is distinct from (m.paid, m.status, m.method, round(coalesce(wo.written, 0), 2))) s;
    if v_ids is not null then
      update public.patients p
         set paid_amount = pg_catalog.trim_scale(c.paid), payment_status = c.status, payment_method = c.method,
             written_off_amount = pg_catalog.trim_scale(c.written), updated_at = now()
        from unnest(v_ids, v_paid, v_status, v_method, v_written) c(id, paid, status, method, written)
       where p.id = c.id;
    end if;
  end if;

  if cardinality(v_wallets) > 0 then
    perform 1 from public.billing_accounts b where b.id = any(v_wallets) order by b.id for no key update;
    select array_agg(s.id order by s.id), array_agg(s.total order by s.id)
      into v_wallet_ids, v_totals
      from (select w.id, w.balance, coalesce(sum(l.amount), 0) as total
              from public.billing_accounts w
              left join public.billing_ledger_transactions l
                on l.billing_account_id = w.id and l.organization_id = w.organization_id
             where w.id = any(v_wallets)
             group by w.id) s
     where s.balance is distinct from s.total;
    if v_wallet_ids is not null then
      update public.billing_accounts b
         set balance = c.total, updated_at = now()
        from unnest(v_wallet_ids, v_totals) c(id, total)
       where b.id = c.id;
    end if;
  end if;

  if cardinality(v_persons) > 0 then
    perform 1 from public.patient_profiles pp where pp.id = any(v_persons) order by pp.id for no key update;
    select array_agg(s.id order by s.id), array_agg(s.owed order by s.id)
      into v_ids, v_owed
      from (select pp.id, public.person_owes(pp.id) as owed, pp.outstanding_balance
              from public.patient_profiles pp
             where pp.id = any(v_persons)) s
     where s.outstanding_balance is distinct from s.owed;
    if v_ids is not null then
      update public.patient_profiles pp
         set outstanding_balance = c.owed, updated_at = now()
        from unnest(v_ids, v_owed) c(id, owed)
       where pp.id = c.id;
    end if;
  end if;
end
$$;
