-- Every visit's paid amount, status, method and written-off amount, and every
-- person's debt, are worked out once from their rows, as the money functions
-- and the sync's recount work them out (sql/changes/0522): the payments and
-- write-offs of the visit's own clinic, the payments kept apart for follow-up
-- left out, and the visits of the person's own clinic. sql/changes/0492 did
-- so only for the figures a row of another clinic still touched: a visit
-- such a row marked paid before it was deleted stayed paid, and a visit with
-- a fraction of a kobo left over from before bills were whole kobo stayed
-- unpaid while its rule calls it paid (which no payment can settle). A
-- wallet's balance stays as it is: a database of an earlier version may hold
-- a balance from before the ledger.
--
-- One statement per kind over the whole table, writing only what differs,
-- visits before persons (a person's debt reads the visits' figures), and the
-- count of each logged. What it writes carries the origin "cloud", as 0492's
-- does: the cloud and every PC work out the same figures from the same rows.

do $$
declare
  v_visits bigint;
  v_persons bigint;
begin
  perform pg_catalog.set_config('zizo.origin', 'cloud', true);

  update public.patients p
     set paid_amount = pg_catalog.trim_scale(s.paid), payment_status = s.status, payment_method = s.method,
         written_off_amount = pg_catalog.trim_scale(s.written), updated_at = now()
    from (select v.id, m.paid, m.status, m.method, round(coalesce(wo.written, 0), 2) as written
            from public.patients v
            left join (select vp.patient_id, vp.organization_id, sum(vp.amount) as paid,
                              count(distinct vp.method) filter (where vp.amount > 0) as methods,
                              min(vp.method) filter (where vp.amount > 0) as method
                         from public.visit_payments vp
                        where vp.follow_up is null
                        group by vp.patient_id, vp.organization_id) pay
              on pay.patient_id = v.id and pay.organization_id = v.organization_id
            left join (select w.patient_id, w.organization_id, sum(w.amount) as written
                         from public.write_offs w
                        group by w.patient_id, w.organization_id) wo
              on wo.patient_id = v.id and wo.organization_id = v.organization_id
           cross join lateral public.visit_payment_of(coalesce(pay.paid, 0), coalesce(pay.methods, 0), pay.method,
                                                      v.net_amount) m) s
   where p.id = s.id
     and (p.paid_amount, p.payment_status, p.payment_method, p.written_off_amount)
         is distinct from (s.paid, s.status, s.method, s.written);
  get diagnostics v_visits = row_count;

  -- As public.person_owes, for every person at once.
  update public.patient_profiles pp
     set outstanding_balance = s.owed, updated_at = now()
    from (select x.id, round(case when x.owed < 0.005 then 0 else x.owed end, 2) as owed
            from (select q.id,
                         coalesce(sum(greatest(coalesce(v.net_amount, 0) - coalesce(v.paid_amount, 0)
                                                - coalesce(v.written_off_amount, 0), 0)), 0) as owed
                    from public.patient_profiles q
                    left join public.patients v
                      on v.patient_profile_id = q.id and v.organization_id = q.organization_id
                   group by q.id) x) s
   where pp.id = s.id and pp.outstanding_balance is distinct from s.owed;
  get diagnostics v_persons = row_count;

  if v_visits + v_persons > 0 then
    raise warning 'worked out again from their rows: the figures of % visit(s), the debt of % person(s)',
      v_visits, v_persons;
  else
    raise notice 'every visit''s figures and every person''s debt are what their rows say';
  end if;
end
$$;
