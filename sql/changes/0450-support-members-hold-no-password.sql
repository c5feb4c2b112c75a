-- A help sign-in is the only way into a clinic's support member (the
-- members control.sql keeps in public.zizo_help_people), whichever road
-- writes accounts: its account gets no password and keeps the address it
-- was made with, since a code or a reset link mailed elsewhere would let
-- their holder in past the help gate and its audit. A database without that
-- table has no support members, and never plans the lookup.
create or replace function auth.zizo_help_person_closed() returns trigger
language plpgsql security definer
set search_path to ''
as $$
begin
  if pg_catalog.to_regclass('public.zizo_help_people') is null then
    return new;
  end if;
  if exists (select from public.zizo_help_people h where h.user_id = new.id) then
    raise exception using
      errcode = '42501',
      message = 'a clinic''s support member has no password and keeps its address: a help sign-in is its only way in';
  end if;
  return new;
end
$$;
revoke all on function auth.zizo_help_person_closed() from public, anon, authenticated;

drop trigger if exists zizo_help_person_closed on auth.users;
create trigger zizo_help_person_closed before update of encrypted_password, email on auth.users
  for each row when (new.encrypted_password is not null or new.email is distinct from old.email)
  execute function auth.zizo_help_person_closed();

-- A PC could once give a support member a password through the cloud's
-- account relay: one given is taken away, which also ends the sessions it
-- opened.
do $$
begin
  if pg_catalog.to_regclass('public.zizo_help_people') is not null then
    update auth.users u
       set encrypted_password = null, updated_at = pg_catalog.now()
     where u.encrypted_password is not null
       and exists (select 1 from public.zizo_help_people h where h.user_id = u.id);
  end if;
end
$$;
