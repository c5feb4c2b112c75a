-- A payout pays each visit it names once (sql/changes/0520, 0523): at two
-- sites cut off from each other, the payout that reaches the cloud second is
-- refused as done elsewhere when one of its visits was paid there first. It
-- was taken back alone: a visit it had marked paid that the other site had
-- not paid kept naming it, paid by a payout that existed nowhere, never owed
-- again; and the cash that left the drawer for it was only an audit line.
--
-- Now
-- - a visit names a payout that exists: a foreign key on the member's road,
--   and on the sync's (replica mode, where no key is checked) the cloud's
--   own change once a push is written: a visit the push leaves naming no
--   payout that stands is owed again, told in the audit and to every PC;
-- - the refused payout stands, kept apart for follow-up as money that
--   crossed a drawer is (sql/changes/0522): follow_up says why, and it pays
--   no visit (its visit_uuids are emptied, the visits it meant kept in the
--   audit), so that no rule counts it as a visit's payout.
--
-- Only the sync keeps a payout apart (the PC that paid it, when the cloud
-- refuses it); a caller cannot write one apart.

alter table public.commission_payouts add column if not exists follow_up text;

-- As in sql/changes/0520, and a caller's payout is never one kept apart.
create or replace function public.commission_payouts_reversed_once() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if not public.runs_as_caller() then
    return new;
  end if;
  if new.follow_up is not null then
    raise exception 'PAYOUT_KEPT_APART: only the sync keeps a payout apart for follow-up';
  end if;
  if new.reverses_id is null then
    return new;
  end if;
  perform pg_catalog.pg_advisory_xact_lock(pg_catalog.hashtextextended('payout reversal ' || new.reverses_id::text, 0));
  if exists (select 1 from public.commission_payouts o
              where o.reverses_id = new.reverses_id and o.organization_id = new.organization_id) then
    raise exception 'PAYOUT_ALREADY_REVERSED: that payout has been given back already';
  end if;
  return new;
end
$$;

-- After a clinic's push is written (`p_rows`: the ids of its visits by
-- table, as the sync names them): each of those visits that names a payout
-- which does not stand (none of that id, or one kept apart) is owed its
-- commission again. Written as the cloud's own change, so that every PC takes
-- it, the one that pushed among them, and told in the clinic's audit.
create or replace function public.zizo_sync_commissions_owed_again(p_rows jsonb, p_clinic uuid) returns void
language plpgsql
set search_path to 'public'
as $$
declare
  v_origin text := pg_catalog.current_setting('zizo.origin', true);
begin
  if not exists (select from public.patients v
                  where v.id in (select k::bigint
                                   from pg_catalog.jsonb_array_elements_text(p_rows -> 'public.patients') k)
                    and v.organization_id = p_clinic and v.commission_payout_id is not null
                    and not exists (select from public.commission_payouts o
                                     where o.id = v.commission_payout_id and o.organization_id = v.organization_id
                                       and o.follow_up is null)) then
    return;
  end if;
  perform pg_catalog.set_config('zizo.origin', '', true);
  with lost as (
    select v.id, v.organization_id, v.slip_number, v.commission_payout_id, v.commission_paid_at
      from public.patients v
     where v.id in (select k::bigint from pg_catalog.jsonb_array_elements_text(p_rows -> 'public.patients') k)
       and v.organization_id = p_clinic and v.commission_payout_id is not null
       and not exists (select from public.commission_payouts o
                        where o.id = v.commission_payout_id and o.organization_id = v.organization_id
                          and o.follow_up is null)
  ), owed as (
    update public.patients p
       set commission_status = 'pending', commission_paid_at = null, commission_payout_id = null,
           commission_version = p.commission_version + 1, updated_at = pg_catalog.now()
      from lost l
     where p.id = l.id
    returning p.id
  )
  insert into public.audit_log (id, organization_id, action, entity_type, entity_id, entity_label, before, after,
                                reason, origin)
  select public.uuid_generate_v7(), l.organization_id, 'sync.commission_owed_again', 'patient', l.id::text,
         l.slip_number,
         pg_catalog.jsonb_build_object('commission_status', 'paid', 'commission_payout_id', l.commission_payout_id,
                                       'commission_paid_at', l.commission_paid_at),
         pg_catalog.jsonb_build_object('commission_status', 'pending'),
         'The payout that paid this commission did not stand (another site had paid one of its visits first, and '
         'its money is kept apart for follow-up): the commission is owed again', 'cloud'
    from lost l join owed o on o.id = l.id;
  perform pg_catalog.set_config('zizo.origin', coalesce(v_origin, ''), true);
end
$$;

revoke all on function public.zizo_sync_commissions_owed_again(jsonb, uuid) from public, anon, authenticated;
grant execute on function public.zizo_sync_commissions_owed_again(jsonb, uuid) to service_role;

-- The stored visits naming a payout that exists nowhere (a payout a PC took
-- back before this change, the visits it paid left behind): owed again, each
-- side its own, logged as the cloud's so that a PC pushes none of them for
-- it; the count is told. Apart from the change, once the triggers above
-- hold for every write, so that the visits' and payouts' writes do not wait
-- for it.
select public.zizo_put_after($apart$
do $$
declare
  v_count bigint;
begin
  perform pg_catalog.set_config('zizo.origin', 'cloud', true);
  update public.patients v
     set commission_status = 'pending', commission_paid_at = null, commission_payout_id = null,
         commission_version = v.commission_version + 1
   where v.commission_payout_id is not null
     and not exists (select from public.commission_payouts o where o.id = v.commission_payout_id);
  get diagnostics v_count = row_count;
  if v_count > 0 then
    raise warning '% visits named a payout that exists nowhere: their commissions are owed again', v_count;
  end if;
end
$$;
$apart$);

-- Rows written from now on name a payout that exists. The key is not
-- validated over the stored rows: a copy of the earlier version writing
-- beside this one meanwhile would fail this change; the rows above are
-- mended and the sync's road keeps the rule for what it writes.
do $$
begin
  if not exists (select from pg_catalog.pg_constraint c
                  where c.conrelid = 'public.patients'::regclass and c.conname = 'patients_commission_payout_id_fkey') then
    alter table public.patients
      add constraint patients_commission_payout_id_fkey foreign key (commission_payout_id)
        references public.commission_payouts (id) not valid;
  end if;
end
$$;
