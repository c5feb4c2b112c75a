-- An account's metadata repeats its profile's role and clinic, for the
-- clients that read them from the token. The profile is what sync carries
-- between the PCs and the cloud (auth.users only ever comes from the cloud),
-- so the account follows its profile wherever the profile is written: a
-- desk's change, a push the cloud applies, a pull a PC applies. Enabled
-- ALWAYS, so the sync's replica mode does not silence it.
create or replace function public.account_follows_profile() returns trigger
language plpgsql security definer
set search_path to 'public'
as $$
declare
  v_meta jsonb := '{}'::jsonb;
begin
  if new.role is distinct from old.role then
    v_meta := v_meta || pg_catalog.jsonb_build_object('role', new.role);
  end if;
  if new.organization_id is distinct from old.organization_id then
    v_meta := v_meta || pg_catalog.jsonb_build_object('organization_id', new.organization_id);
  end if;
  if v_meta <> '{}'::jsonb then
    update auth.users u
       set raw_user_meta_data = coalesce(u.raw_user_meta_data, '{}'::jsonb) || v_meta, updated_at = pg_catalog.now()
     where u.id = new.id;
  end if;
  return null;
end
$$;
revoke all on function public.account_follows_profile() from public, anon, authenticated;

drop trigger if exists account_follows_profile on public.profiles;
create trigger account_follows_profile after update of role, organization_id on public.profiles
  for each row execute function public.account_follows_profile();
alter table public.profiles enable always trigger account_follows_profile;
