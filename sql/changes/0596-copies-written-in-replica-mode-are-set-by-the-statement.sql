-- A visit's copies of its person (sql/changes/0545) and a wallet's copies of
-- its owner (sql/changes/0546) are set on every road. In replica mode (a PC's
-- push at the cloud, a PC renumbering its own rows) the fill triggers did it
-- row by row, each row looking up its person or owner in a call of its own,
-- twice for a pushed row (the insert tried, then the update it turned into):
-- a push of 500 visits made a thousand calls of each. There the copies are
-- now set once per statement, over the rows it wrote (its transition table):
-- one join finds the rows whose copies are not their person's or owner's,
-- and one update sets them, which the rows a PC pushes seldom need (it sets
-- them itself, by the same rule). What the rules do is unchanged: copies
-- naming another clinic's row are left for the sync's reference check to
-- refuse, a row whose person or owner is not there keeps what it was sent,
-- and a PC takes the cloud's rows as the cloud holds them. The row triggers
-- fire for every other road, as before these changes.
--
-- Set after the write rather than before it, a copy is first written as
-- sent: the push's reference check reads it so (a copy naming another
-- clinic's row is refused either way), and the change log and the realtime
-- notices tell the row again with its copies set.

-- The visits `zizo_new` names, their copies set from their person of their
-- clinic where they differ.
create or replace function public.visits_take_their_persons_copies() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if pg_catalog.current_setting('session_replication_role') <> 'replica' or public.takes_the_clouds_rows() then
    return null;
  end if;
  -- Only where a copy differs: the update fires this trigger again, for the
  -- rows it set, which then differ no more.
  perform from zizo_new n
    join public.patient_profiles pp on pp.id = n.patient_profile_id and pp.organization_id = n.organization_id
   where n.mrn is distinct from pp.mrn
      or (n.patient_profile_uuid is distinct from pp.uuid
          and not public.names_another_clinics_person(n.patient_profile_uuid, n.organization_id))
   limit 1;
  if not found then
    return null;
  end if;
  update public.patients v
     set patient_profile_uuid = case when public.names_another_clinics_person(v.patient_profile_uuid,
                                                                             v.organization_id)
                                     then v.patient_profile_uuid else pp.uuid end,
         mrn = pp.mrn
    from zizo_new n
    join public.patient_profiles pp on pp.id = n.patient_profile_id and pp.organization_id = n.organization_id
   where v.id = n.id
     and (v.mrn is distinct from pp.mrn
          or (v.patient_profile_uuid is distinct from pp.uuid
              and not public.names_another_clinics_person(v.patient_profile_uuid, v.organization_id)));
  return null;
end
$$;

-- The wallets `zizo_new` names, their copies set from their owner visit of
-- their clinic where they differ.
create or replace function public.wallets_take_their_owners_copies() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if pg_catalog.current_setting('session_replication_role') <> 'replica' or public.takes_the_clouds_rows() then
    return null;
  end if;
  perform from zizo_new n
    join public.patients p on p.id = n.owner_patient_id and p.organization_id = n.organization_id
   where (n.owner_patient_uuid, n.owner_profile_uuid) is distinct from (p.uuid, p.patient_profile_uuid)
     and not public.names_another_clinics_visit(n.owner_patient_uuid, n.organization_id)
     and not public.names_another_clinics_person(n.owner_profile_uuid, n.organization_id)
   limit 1;
  if not found then
    return null;
  end if;
  update public.billing_accounts b
     set owner_patient_uuid = p.uuid, owner_profile_uuid = p.patient_profile_uuid
    from zizo_new n
    join public.patients p on p.id = n.owner_patient_id and p.organization_id = n.organization_id
   where b.id = n.id
     and (b.owner_patient_uuid, b.owner_profile_uuid) is distinct from (p.uuid, p.patient_profile_uuid)
     and not public.names_another_clinics_visit(b.owner_patient_uuid, b.organization_id)
     and not public.names_another_clinics_person(b.owner_profile_uuid, b.organization_id);
  return null;
end
$$;

-- As wallets_follow_a_new_owner did row by row: the wallets of the visits
-- `zizo_new` names take their owner's copies as the visit now stands (its
-- own copies may have been set since it was written). Only in replica mode:
-- a request's new visit owns no wallet yet. As the database's owner, as
-- wallets_follow_their_owner.
create or replace function public.wallets_follow_their_new_owners() returns trigger
language plpgsql security definer
set search_path to 'public'
as $$
begin
  if pg_catalog.current_setting('session_replication_role') <> 'replica' or public.takes_the_clouds_rows() then
    return null;
  end if;
  -- An upsert that inserted nothing (every row met its key) comes here too;
  -- an update of no row would call the wallets' own statement triggers.
  perform from zizo_new limit 1;
  if not found then
    return null;
  end if;
  update public.billing_accounts b
     set owner_patient_uuid = p.uuid, owner_profile_uuid = p.patient_profile_uuid
    from zizo_new n
    join public.patients p on p.id = n.id
   where b.owner_patient_id = p.id and b.organization_id = p.organization_id
     and (b.owner_patient_uuid, b.owner_profile_uuid) is distinct from (p.uuid, p.patient_profile_uuid);
  return null;
end
$$;

revoke all on function public.visits_take_their_persons_copies(), public.wallets_take_their_owners_copies(),
  public.wallets_follow_their_new_owners() from public, anon;
grant execute on function public.visits_take_their_persons_copies(), public.wallets_take_their_owners_copies(),
  public.wallets_follow_their_new_owners() to authenticated, service_role;

-- Named to fire after the change log's capture, as the row triggers they
-- stand for ran before it: the capture tells the row as written, then again
-- as set.
create or replace trigger zz_visits_copies_after_insert after insert on public.patients
  referencing new table as zizo_new for each statement execute function public.visits_take_their_persons_copies();
create or replace trigger zz_visits_copies_after_update after update on public.patients
  referencing new table as zizo_new for each statement execute function public.visits_take_their_persons_copies();
create or replace trigger zz_wallets_follow_new_owners after insert on public.patients
  referencing new table as zizo_new for each statement execute function public.wallets_follow_their_new_owners();
create or replace trigger zz_wallet_copies_after_insert after insert on public.billing_accounts
  referencing new table as zizo_new for each statement execute function public.wallets_take_their_owners_copies();
create or replace trigger zz_wallet_copies_after_update after update on public.billing_accounts
  referencing new table as zizo_new for each statement execute function public.wallets_take_their_owners_copies();
alter table public.patients enable always trigger zz_visits_copies_after_insert;
alter table public.patients enable always trigger zz_visits_copies_after_update;
alter table public.patients enable always trigger zz_wallets_follow_new_owners;
alter table public.billing_accounts enable always trigger zz_wallet_copies_after_insert;
alter table public.billing_accounts enable always trigger zz_wallet_copies_after_update;

-- The row triggers fire for the other roads alone, as they did before
-- sql/changes/0545 and 0546.
alter table public.patients enable trigger zz_patients_fk_uuid_fill;
alter table public.patients enable trigger zz_patients_mrn_fill;
alter table public.billing_accounts enable trigger zz_billing_owner_uuid_fill;
drop trigger if exists wallets_follow_a_new_owner on public.patients;
