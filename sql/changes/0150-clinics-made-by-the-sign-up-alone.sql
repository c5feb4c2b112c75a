-- A clinic is made by the workspace sign-up alone (the authentication
-- service, as the service role); a signed-in user inserts no clinic row.
drop policy organizations_insert_authenticated on public.organizations;
