-- A visit's bill is whole kobo, as the money rows are (sql/changes/0461): its
-- total, discount and net carry no fraction of a kobo. A net of 0.004 would be
-- stored unpaid while its payment rule calls it paid, and no payment could
-- settle it, since a payment moves one kobo at least.
--
-- As for the money rows: the rule holds for every request, a PC's push at the
-- cloud included (an older PC may still send such a visit: the cloud refuses
-- it and the PC parks it with the reason), and a PC takes the cloud's rows as
-- the cloud holds them. Visits already stored stay as they are and may still
-- be written again with their bill unchanged; a PC pushes a visit again at
-- each edit, as an insert that meets the stored row and updates it, so an
-- insert under the id of a visit already stored is left to that update.

create function public.visit_bill_in_whole_kobo() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if not public.runs_for_request() or public.takes_the_clouds_rows() then
    return new;
  end if;
  -- OLD is null on an insert, so there every amount counts as changed; an
  -- amount of none is whole.
  if not ((new.total_amount is distinct from old.total_amount
           and new.total_amount is distinct from pg_catalog.round(new.total_amount, 2))
          or (new.discount_amount is distinct from old.discount_amount
              and new.discount_amount is distinct from pg_catalog.round(new.discount_amount, 2))
          or (new.net_amount is distinct from old.net_amount
              and new.net_amount is distinct from pg_catalog.round(new.net_amount, 2))) then
    return new;
  end if;
  if tg_op = 'INSERT' and exists (select 1 from public.patients p where p.id = new.id) then
    return new;
  end if;
  raise exception 'INVALID_VISIT_AMOUNT: money is whole kobo';
end
$$;

-- Only a bill with a fraction of a kobo calls the function: the sync writes
-- every visit of a push through this trigger, and a bill in whole kobo is
-- told apart without a call.
create trigger money_in_whole_kobo before insert or update of total_amount, discount_amount, net_amount
  on public.patients
  for each row
  when (new.total_amount is distinct from pg_catalog.round(new.total_amount, 2)
        or new.discount_amount is distinct from pg_catalog.round(new.discount_amount, 2)
        or new.net_amount is distinct from pg_catalog.round(new.net_amount, 2))
  execute function public.visit_bill_in_whole_kobo();
-- A push is written in replica mode, which silences the tables' own triggers.
alter table public.patients enable always trigger money_in_whole_kobo;

grant execute on function public.visit_bill_in_whole_kobo() to anon, authenticated, service_role;
