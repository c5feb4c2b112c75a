-- Payout voucher numbers come from a counter per clinic, as slips and MRNs
-- do, rather than from a count of the payouts a database holds: the cloud and
-- each workstation count different payouts (and a deleted one lowers the
-- count), so counted numbers repeat across them. On a workstation they come
-- from a block the cloud reserved from that counter (zizo_take_ids).

-- The first number above every voucher the clinic holds, whatever prefix it
-- was printed with: "-CV-" and at most 18 digits at its end.
create function public.voucher_floor(p_organization_id uuid) returns bigint
language plpgsql stable security definer
set search_path to 'public'
as $$
declare
  v_floor bigint;
begin
  if not public.caller_acts_for(p_organization_id) then
    raise exception 'ORG_MISMATCH: cannot allocate a voucher for another organisation';
  end if;
  select coalesce(max(pg_catalog.substring(c.voucher_number, '-CV-([0-9]{1,18})$')::bigint), 0) + 1 into v_floor
    from public.commission_payouts c
   where c.organization_id = p_organization_id;
  return v_floor;
end
$$;

-- The sequence part of the clinic's next voucher; the desk formats it.
create function public.allocate_voucher_number(p_organization_id uuid) returns bigint
language plpgsql security definer
set search_path to 'public'
as $$
begin
  if not public.caller_acts_for(p_organization_id) then
    raise exception 'ORG_MISMATCH: cannot allocate a voucher for another organisation';
  end if;
  if public.numbers_from_blocks() then
    return public.zizo_take_ids('voucher', 1);
  end if;
  return public.next_org_sequence(p_organization_id, 'voucher', public.voucher_floor(p_organization_id));
end
$$;

revoke all on function public.voucher_floor(uuid), public.allocate_voucher_number(uuid) from public, anon;
grant execute on function public.voucher_floor(uuid), public.allocate_voucher_number(uuid) to authenticated, service_role;
