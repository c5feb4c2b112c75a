-- Who a statement writes for, as the money rules of the later changes ask it.
-- Both read the role the statement runs as (current_user), so code of the
-- schema that runs as its owner (SECURITY DEFINER) counts as neither: the
-- owner's writes, restores and maintenance among them, and the rows sync
-- applies in replica mode (where no rule's trigger fires) arrive with the
-- caches and balances worked out where they were made.

-- A signed-in member or an anonymous caller writing with their own rights:
-- the roads the rules hold against (/rest/v1, /rest/v1/rpc, the desk).
create function public.runs_as_caller() returns boolean
language sql stable
as $$
  select current_user in ('anon', 'authenticated')
$$;

-- Any request of the server: a caller, or the service role (the control
-- centre, the portal, a service token).
create function public.runs_for_request() returns boolean
language sql stable
as $$
  select current_user in ('anon', 'authenticated', 'service_role')
$$;

-- Rule triggers call them with the caller's rights.
grant execute on function public.runs_as_caller(), public.runs_for_request() to anon, authenticated, service_role;
