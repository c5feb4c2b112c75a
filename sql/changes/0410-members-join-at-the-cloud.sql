-- A workstation's token is its clinic's server credential, not a way into an
-- account: a profile makes its account a member of a clinic, so a paired
-- workstation's sync (zizo.origin names the workstation) may overwrite its
-- clinic's profiles but never insert one. Members are made at the cloud only
-- (the sign-up, an invitation accepted), whose own writes carry no origin; a
-- workstation applying the cloud's rows writes with origin "cloud" and names
-- no paired workstation of its own. After the insert, so an upsert that meets
-- an existing profile is not refused; enabled ALWAYS, so the sync's replica
-- mode does not silence it.
create or replace function public.member_made_by_the_cloud() returns trigger
language plpgsql security definer
set search_path to 'public'
as $$
declare
  v_origin text := nullif(pg_catalog.current_setting('zizo.origin', true), '');
begin
  -- Apart, so that the lookup is planned only where a sync names an origin:
  -- a database without the sync's tables never plans it.
  if v_origin is null or pg_catalog.to_regclass('public.zizo_workstations') is null then
    return null;
  end if;
  if exists (select 1 from public.zizo_workstations w where w.id::text = v_origin) then
    raise exception using
      errcode = '42501',
      message = 'a public.profiles row of an account that is not a member of this clinic: members join at the cloud';
  end if;
  return null;
end
$$;
revoke all on function public.member_made_by_the_cloud() from public, anon, authenticated;

drop trigger if exists member_made_by_the_cloud on public.profiles;
create trigger member_made_by_the_cloud after insert on public.profiles
  for each row execute function public.member_made_by_the_cloud();
alter table public.profiles enable always trigger member_made_by_the_cloud;
