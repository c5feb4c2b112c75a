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
--
-- What it changes is the clinic's to see: each changed visit and person has
-- an entry in the clinic's audit with the figures before and after, under an
-- id of the row alone, so that the cloud's entry and a PC's are one. A
-- figure no reader can carry (each payment within range, their sum past it)
-- is not written: the row keeps what it held, the figure is set aside with
-- the row's key in zizo_amounts_set_aside (sql/changes/0540), and the log
-- says how many, so that a start never stops at it.

do $$
declare
  v_visits bigint;
  v_persons bigint;
  v_aside bigint;
  v_persons_aside bigint;
begin
  perform pg_catalog.set_config('zizo.origin', 'cloud', true);

  create temporary table zizo_recounted_visits on commit drop as
    select v.id, v.organization_id, v.slip_number, v.paid_amount, v.payment_status, v.payment_method,
           v.written_off_amount, pg_catalog.trim_scale(m.paid) as new_paid, m.status as new_status,
           m.method as new_method, pg_catalog.trim_scale(round(coalesce(wo.written, 0), 2)) as new_written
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
                                                v.net_amount) m
     where (v.paid_amount, v.payment_status, v.payment_method, v.written_off_amount)
           is distinct from (m.paid, m.status, m.method, round(coalesce(wo.written, 0), 2));

  insert into public.zizo_amounts_set_aside (table_name, row_key, column_name, amount)
  select 'public.patients', pg_catalog.jsonb_build_object('id', r.id), c.column_name, c.amount::text
    from pg_temp.zizo_recounted_visits r
   cross join lateral (values ('paid_amount', r.new_paid), ('written_off_amount', r.new_written)) c(column_name, amount)
   where not (c.amount is null or public.is_money(c.amount));
  delete from pg_temp.zizo_recounted_visits r
   where not ((r.new_paid is null or public.is_money(r.new_paid)) and public.is_money(r.new_written));
  get diagnostics v_aside = row_count;

  update public.patients p
     set paid_amount = r.new_paid, payment_status = r.new_status, payment_method = r.new_method,
         written_off_amount = r.new_written, updated_at = now()
    from pg_temp.zizo_recounted_visits r
   where p.id = r.id;
  get diagnostics v_visits = row_count;

  insert into public.audit_log (id, organization_id, action, entity_type, entity_id, entity_label, before, after,
                                reason, origin)
  select pg_catalog.md5('figures.recounted visit ' || r.id)::uuid, r.organization_id, 'figures.recounted', 'visit',
         r.id::text, r.slip_number,
         pg_catalog.jsonb_build_object('paid_amount', r.paid_amount, 'payment_status', r.payment_status,
                                       'payment_method', r.payment_method,
                                       'written_off_amount', r.written_off_amount),
         pg_catalog.jsonb_build_object('paid_amount', r.new_paid, 'payment_status', r.new_status,
                                       'payment_method', r.new_method, 'written_off_amount', r.new_written),
         'from the payments and write-offs it holds, when this version first started', 'cloud'
    from pg_temp.zizo_recounted_visits r
  on conflict (id) do nothing;

  -- As public.person_owes, for every person at once.
  create temporary table zizo_recounted_persons on commit drop as
    select pp.id, pp.organization_id, pp.mrn, pp.outstanding_balance, s.owed
      from public.patient_profiles pp
      join (select x.id, round(case when x.owed < 0.005 then 0 else x.owed end, 2) as owed
              from (select q.id,
                           coalesce(sum(greatest(coalesce(v.net_amount, 0) - coalesce(v.paid_amount, 0)
                                                  - coalesce(v.written_off_amount, 0), 0)), 0) as owed
                      from public.patient_profiles q
                      left join public.patients v
                        on v.patient_profile_id = q.id and v.organization_id = q.organization_id
                     group by q.id) x) s on s.id = pp.id
     where pp.outstanding_balance is distinct from s.owed;

  insert into public.zizo_amounts_set_aside (table_name, row_key, column_name, amount)
  select 'public.patient_profiles', pg_catalog.jsonb_build_object('id', r.id), 'outstanding_balance', r.owed::text
    from pg_temp.zizo_recounted_persons r
   where not public.is_money(r.owed);
  get diagnostics v_persons_aside = row_count;
  delete from pg_temp.zizo_recounted_persons r where not public.is_money(r.owed);

  update public.patient_profiles pp
     set outstanding_balance = r.owed, updated_at = now()
    from pg_temp.zizo_recounted_persons r
   where pp.id = r.id;
  get diagnostics v_persons = row_count;

  insert into public.audit_log (id, organization_id, action, entity_type, entity_id, entity_label, before, after,
                                reason, origin)
  select pg_catalog.md5('figures.recounted person ' || r.id)::uuid, r.organization_id, 'figures.recounted',
         'person', r.id::text, r.mrn, pg_catalog.jsonb_build_object('outstanding_balance', r.outstanding_balance),
         pg_catalog.jsonb_build_object('outstanding_balance', r.owed),
         'from the debts of the visits of the person, when this version first started', 'cloud'
    from pg_temp.zizo_recounted_persons r
  on conflict (id) do nothing;

  if v_visits + v_persons > 0 then
    raise warning 'worked out again from their rows: the figures of % visit(s), the debt of % person(s)',
      v_visits, v_persons;
  else
    raise notice 'every visit''s figures and every person''s debt are what their rows say';
  end if;
  if v_aside + v_persons_aside > 0 then
    raise warning 'figures no reader can carry, not written, set aside in zizo_amounts_set_aside: of % visit(s), % person(s)',
      v_aside, v_persons_aside;
  end if;
end
$$;
