-- A support report keeps the address its PC sent with it (by_email), which
-- the PC is free to write as it likes. The control centre's reply goes
-- instead to the reporting member's own account address, as the cloud keeps
-- the account, and only while they are a member of the report's clinic: a
-- report naming anyone else, or nobody, has no address to reply to.
create or replace function public.zizo_support_reply_address(p_by uuid, p_clinic uuid) returns text
language sql stable
set search_path to pg_catalog
as $$
  select u.email
    from public.profiles p
    join auth.users u on u.id = p.id
   where p.id = p_by and p.organization_id = p_clinic and u.deleted_at is null
$$;

revoke all on function public.zizo_support_reply_address(uuid, uuid) from public;
grant execute on function public.zizo_support_reply_address(uuid, uuid) to service_role;
