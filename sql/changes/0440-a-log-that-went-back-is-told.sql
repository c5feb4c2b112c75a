-- A workstation's log can go back: its data folder put back from a copy, or
-- its disk cloned, so that its positions start again below what the cloud
-- has written from it. The mark alone cannot tell a change sent again after
-- a lost reply from a new change at a reused position, so the cloud keeps,
-- besides the mark:
--   settled_tx, settled_seq: how far the workstation has said it settled its
--     own log, which never goes back while its database is the one the cloud
--     knows;
--   epoch: the id the workstation made when it last started over as a
--     restored database (null before), so that a second database pushing
--     under the same workstation is refused rather than the two restoring
--     each other in turn;
-- and zizo_sync_pushed_changes: a digest of each change written at each
-- position beyond the settled one, so that a change at or before the mark is
-- taken as written before only when it is the very change written there.
-- A workstation's own database never fills them.
alter table public.zizo_sync_pushed add column if not exists settled_tx xid8;
alter table public.zizo_sync_pushed add column if not exists settled_seq bigint;
alter table public.zizo_sync_pushed add column if not exists epoch text;

create table if not exists public.zizo_sync_pushed_changes (
  workstation_id uuid not null,
  tx xid8 not null,
  seq bigint not null,
  digest text not null,
  primary key (workstation_id, tx, seq)
);
alter table public.zizo_sync_pushed_changes enable row level security;
revoke all on public.zizo_sync_pushed_changes from public, anon, authenticated;
grant select, insert, update, delete on public.zizo_sync_pushed_changes to service_role;
