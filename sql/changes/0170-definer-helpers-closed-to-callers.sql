-- Functions that read past the policies and that no caller needs: a signed-in
-- member who could run them would learn whether any clinic's id exists and
-- how it is set up. The workspace sign-up (service role) asks the first; the
-- WhatsApp event triggers, which run as the owner, ask the second.
revoke all on function public.organization_unfinished(uuid) from public, anon, authenticated;
grant execute on function public.organization_unfinished(uuid) to service_role;
revoke all on function public.whatsapp_enabled(uuid, text) from public, anon, authenticated;
grant execute on function public.whatsapp_enabled(uuid, text) to service_role;
