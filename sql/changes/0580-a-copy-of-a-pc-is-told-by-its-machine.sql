-- Every copy of a PC's database holds its workstation token: a disk imaged or
-- a data folder copied and started on another machine presents the same
-- token with the same data. What a copy does not carry is the machine: the
-- PC names its network cards' marks with every sync call, and the cloud keeps
--   paired_machines: the marks of the machine the pairing was made on (for a
--     PC paired before, the first it named), the one machine whose disconnect
--     ends the pairing;
--   copy_machines, copy_seen_at: the marks of the copy the cloud takes now,
--     and when it was last seen; a copy on another machine is refused while
--     that one was seen within the lease's lapse, and taken after it.
-- A workstation's own database never fills them.
alter table public.zizo_workstations add column if not exists paired_machines text[];
alter table public.zizo_workstations add column if not exists copy_machines text[];
alter table public.zizo_workstations add column if not exists copy_seen_at timestamptz;
