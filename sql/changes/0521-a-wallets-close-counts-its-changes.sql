-- A closed wallet's balance never changes, and a close is never lost without
-- being shown, also by two sites cut off from each other: one closes a
-- wallet while the other takes money into it. The sync lands a wallet's row
-- as the last writer had it, so the cloud could not tell a row pushed from a
-- site that never learnt of a close (and so reopens the wallet) from one that
-- reopened it on purpose. A wallet therefore counts the changes of its closed
-- state (close_version: closed, reopened, closed again), as a visit counts
-- those of its commission, and the cloud's intake judges a pushed wallet row
-- by it (sql/changes/0523).

alter table public.billing_accounts add column if not exists close_version integer not null default 0;

-- Every request's close or reopen moves the version on; no request sets it.
create or replace function public.billing_accounts_close_version() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if not public.runs_for_request() then
    return new;
  end if;
  if tg_op = 'INSERT' then
    new.close_version := 0;
  elsif (new.closed_at is null) is distinct from (old.closed_at is null) then
    new.close_version := old.close_version + 1;
  else
    new.close_version := old.close_version;
  end if;
  return new;
end
$$;

create or replace trigger billing_accounts_close_version before insert or update on public.billing_accounts
  for each row execute function public.billing_accounts_close_version();

grant execute on function public.billing_accounts_close_version() to anon, authenticated, service_role;
