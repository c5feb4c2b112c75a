-- How far the cloud has written each workstation's pushes: the last position
-- of the workstation's own change log that a push wrote, kept in the push's
-- transaction with its rows. A push sent again after its reply was lost names
-- the same positions, and a change at or before the mark is not written over
-- what the clinic changed since. Null while no push named a position, and
-- after a restored database's push, whose log starts over. A workstation's
-- own database never fills it.
create table if not exists public.zizo_sync_pushed (
  workstation_id uuid primary key,
  tx xid8,
  seq bigint
);
alter table public.zizo_sync_pushed enable row level security;
revoke all on public.zizo_sync_pushed from public, anon, authenticated;
grant select, insert, update, delete on public.zizo_sync_pushed to service_role;
