-- The figures a row of another clinic may have moved before the readers
-- counted only their own clinic's rows (sql/changes/0490) are worked out once
-- more from their own clinic's rows: the visits such a payment or write-off
-- names, the persons such a visit names and the persons of those visits, the
-- wallets such a ledger entry names. No other figure ever counted a row of
-- another clinic, and each is left as it is: a database of an earlier version
-- may hold figures no row of its own backs (a balance from before the
-- ledger), which stay.
--
-- Each kind is found with one statement over its table and worked out by the
-- sync's own recount, which locks the rows it reads in the order the money
-- functions take them and writes only the figures that differ.
--
-- The cloud and every PC apply this change to their own rows, and both work
-- out the same figure from the same rows; so what it writes carries the
-- origin "cloud". A PC never pushes it, nor takes it for a desk's write still
-- to be pushed. The cloud sends it to the clinic's PCs like any of its own
-- changes, and a PC takes it from the cloud and sends nothing back: a PC not
-- yet of this version holds the right figure before its own start does it.

select pg_catalog.set_config('zizo.origin', 'cloud', true);

select public.zizo_sync_money_follows(
  pg_catalog.jsonb_build_object(
    'public.patients',
      (select coalesce(pg_catalog.jsonb_agg(distinct x.id), '[]')
         from (select vp.patient_id as id
                 from public.visit_payments vp
                 join public.patients v on v.id = vp.patient_id
                where v.organization_id <> vp.organization_id
               union all
               select w.patient_id
                 from public.write_offs w
                 join public.patients v on v.id = w.patient_id
                where v.organization_id <> w.organization_id) x),
    'public.patient_profiles',
      (select coalesce(pg_catalog.jsonb_agg(distinct p.patient_profile_id), '[]')
         from public.patients p
         join public.patient_profiles pp on pp.id = p.patient_profile_id
        where pp.organization_id <> p.organization_id),
    'public.billing_accounts',
      (select coalesce(pg_catalog.jsonb_agg(distinct l.billing_account_id), '[]')
         from public.billing_ledger_transactions l
         join public.billing_accounts b on b.id = l.billing_account_id
        where b.organization_id <> l.organization_id)),
  '{}'::jsonb, null);
