-- A push reads the parents of its money rows twice, before its writes and
-- after them (zizo_sync_money_follows). As a SQL function with a path of its
-- own it was parsed and planned again at each of those calls; in PL/pgSQL its
-- query is planned once per transaction: the second call takes the first's
-- plan (a push's switch to replica mode empties the plan cache when it
-- begins, so not once per connection). The query is as it was; a push that
-- holds visits alone, as most of a busy desk's do, reads its visits and their
-- persons by their keys instead of joining them against empty lists of
-- payments, write-offs and ledger entries, which gives the same.
create or replace function public.zizo_sync_money_parents(p_rows jsonb, p_clinic uuid) returns jsonb
language plpgsql stable
set search_path to 'public'
as $$
begin
  -- A push of visits alone: its visits and their persons, each read by its
  -- key, as the whole query below reads them when the other lists are empty.
  if (p_rows - 'public.patients') = '{}'::jsonb then
    return (
      with visits as (
        select p.id, p.patient_profile_id
          from public.patients p
         where p.id = any(array(select k::bigint from jsonb_array_elements_text(p_rows -> 'public.patients') k))
           and (p_clinic is null or p.organization_id = p_clinic)
      ), persons as (
        select pp.id
          from public.patient_profiles pp
         where pp.id = any(array(select v.patient_profile_id from visits v where v.patient_profile_id is not null))
           and (p_clinic is null or pp.organization_id = p_clinic)
      )
      select jsonb_build_object('visits', (select coalesce(jsonb_agg(v.id), '[]') from visits v),
                                'wallets', '[]'::jsonb,
                                'persons', (select coalesce(jsonb_agg(p.id), '[]') from persons p))
    );
  end if;
  return (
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
  );
end
$$;
