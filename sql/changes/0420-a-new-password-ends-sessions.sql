-- A password that changes ends the account's sessions and the desks that
-- remember it, on whichever server learns of it: the cloud's own change, and on
-- a PC a pull, a first copy or the cloud's answer to a change made there. Sync
-- writes in replica mode, so the trigger is enabled ALWAYS. The session the
-- change was made in, named by the transaction's setting zizo.kept_session,
-- stays open.
create or replace function auth.zizo_password_changed() returns trigger
language plpgsql security definer
set search_path to ''
as $$
declare
  v_kept uuid := nullif(pg_catalog.current_setting('zizo.kept_session', true), '')::uuid;
begin
  update auth.zizo_sessions s
     set revoked_at = pg_catalog.now()
   where s.user_id = new.id and s.revoked_at is null and s.id is distinct from v_kept;
  delete from auth.zizo_station_sessions d where d.user_id = new.id;
  return null;
end
$$;
revoke all on function auth.zizo_password_changed() from public, anon, authenticated;

drop trigger if exists zizo_password_changed on auth.users;
create trigger zizo_password_changed after update of encrypted_password on auth.users
  for each row when (old.encrypted_password is distinct from new.encrypted_password)
  execute function auth.zizo_password_changed();
alter table auth.users enable always trigger zizo_password_changed;
