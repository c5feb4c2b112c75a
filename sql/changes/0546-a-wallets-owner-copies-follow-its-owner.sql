-- A wallet's copies of its owner's uuid and of that visit's person's uuid
-- are its owner's on every road: a request, a PC's push, the database's
-- owner. The schema filled them only where a writer left them empty, so a
-- writer could name another visit and another person there. Now every write
-- of a wallet's owner or copies takes them from the owner visit when it is
-- there, and a visit moved to another person carries its wallets' person copy
-- with it. In a push a wallet comes before its owner (api::sync::TABLES):
-- a new visit then sets the copies of the wallets it owns as it lands. A PC
-- takes the cloud's rows as the cloud holds them.

create or replace function public.billing_owner_uuid_fill() returns trigger
language plpgsql
set search_path to 'public'
as $$
declare
  v_owner record;
begin
  if public.takes_the_clouds_rows() then
    return new;
  end if;
  -- A balance moving leaves the copies as they stand.
  if tg_op = 'UPDATE' and new.owner_patient_id = old.owner_patient_id
     and new.owner_patient_uuid is not distinct from old.owner_patient_uuid
     and new.owner_profile_uuid is not distinct from old.owner_profile_uuid then
    return new;
  end if;
  select p.uuid, p.patient_profile_uuid into v_owner
    from public.patients p
   where p.id = new.owner_patient_id and p.organization_id = new.organization_id;
  -- A copy naming another clinic's row stays for the sync's reference check
  -- to refuse (sql/changes/0545); no request can send one past the policies.
  if found and not public.names_another_clinics_visit(new.owner_patient_uuid, new.organization_id)
     and not public.names_another_clinics_person(new.owner_profile_uuid, new.organization_id) then
    new.owner_patient_uuid := v_owner.uuid;
    new.owner_profile_uuid := v_owner.patient_profile_uuid;
  end if;
  return new;
end
$$;

alter table public.billing_accounts enable always trigger zz_billing_owner_uuid_fill;

-- As the database's owner: the clerk who moves a visit may have no right to
-- write its wallets, whose copies follow all the same.
create or replace function public.wallets_follow_their_owner() returns trigger
language plpgsql security definer
set search_path to 'public'
as $$
begin
  if public.takes_the_clouds_rows() then
    return null;
  end if;
  update public.billing_accounts b
     set owner_patient_uuid = new.uuid, owner_profile_uuid = new.patient_profile_uuid
   where b.owner_patient_id = new.id and b.organization_id = new.organization_id
     and (b.owner_patient_uuid, b.owner_profile_uuid) is distinct from (new.uuid, new.patient_profile_uuid);
  return null;
end
$$;

-- A request's new visit owns no wallet yet (the wallet's key names it):
-- only a push lands a visit after the wallets it owns.
create or replace trigger wallets_follow_a_new_owner after insert on public.patients
  for each row when (pg_catalog.current_setting('session_replication_role') = 'replica')
  execute function public.wallets_follow_their_owner();
-- Not "update of" the copies: their fill triggers change them on a move the
-- statement names by patient_profile_id alone.
create or replace trigger wallets_follow_their_owner after update on public.patients
  for each row when ((new.patient_profile_uuid, new.uuid) is distinct from (old.patient_profile_uuid, old.uuid))
  execute function public.wallets_follow_their_owner();
alter table public.patients enable always trigger wallets_follow_a_new_owner;
alter table public.patients enable always trigger wallets_follow_their_owner;

revoke all on function public.wallets_follow_their_owner() from public, anon;
grant execute on function public.wallets_follow_their_owner() to authenticated, service_role;

-- Wallets stored with copies that are not their owner's take their owner's,
-- as the cloud's own change (sql/changes/0492): apart from the change, once
-- the triggers above hold for every write, so that the wallets' and visits'
-- writes do not wait for it.
select public.zizo_put_after($apart$
do $$
declare
  v_count bigint;
begin
  perform pg_catalog.set_config('zizo.origin', 'cloud', true);
  update public.billing_accounts b
     set owner_patient_uuid = p.uuid, owner_profile_uuid = p.patient_profile_uuid
    from public.patients p
   where p.id = b.owner_patient_id and p.organization_id = b.organization_id
     and (b.owner_patient_uuid, b.owner_profile_uuid) is distinct from (p.uuid, p.patient_profile_uuid);
  get diagnostics v_count = row_count;
  if v_count > 0 then
    raise warning '% stored wallets carried another visit''s or person''s uuid than their owner''s: they now carry their owner''s',
      v_count;
  end if;
end
$$;
$apart$);
