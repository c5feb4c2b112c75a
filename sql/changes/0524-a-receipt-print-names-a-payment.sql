-- A receipt print names a payment of its clinic that exists: a copy of a
-- receipt for money nobody took reads as proof that somebody did. Prints have
-- no foreign key to their payment (a synced print may come before it), so a
-- caller's print is checked here; the cloud checks a PC's as it takes them
-- (sql/changes/0523), and a PC takes a payment's prints back with it. Named
-- to fire after the cross-clinic check, which refuses another clinic's
-- payment as such.
create or replace function public.receipt_prints_payment_stands() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if not public.runs_as_caller() or new.organization_id is distinct from public.get_my_org_id() then
    return new;
  end if;
  if not exists (select 1 from public.visit_payments p
                  where p.id = new.visit_payment_id and p.organization_id = new.organization_id) then
    raise exception 'PRINT_OF_NO_PAYMENT: a receipt print names a payment of its clinic';
  end if;
  return new;
end
$$;

create or replace trigger receipt_prints_payment_stands before insert or update of visit_payment_id on public.receipt_prints
  for each row execute function public.receipt_prints_payment_stands();

grant execute on function public.receipt_prints_payment_stands() to anon, authenticated, service_role;
