-- Money is whole kobo: a ledger entry, a write-off, a department charge and
-- a payment carry no fraction of a kobo, and what a caller writes that moves
-- money (an entry, a write-off, a payment) moves one kobo at least; a charge
-- of nothing (a waived test) is still recorded. Half kobo added up become
-- money nobody took.
--
-- The rule holds for every request, a PC's push at the cloud included (an
-- older PC may still send such a row: the cloud refuses it and the PC parks
-- it with the reason). A PC takes the cloud's rows as the cloud holds them:
-- the cloud checked each as it took it, and a row it held before the rule
-- came is no less the clinic's. Rows already stored stay as they are and may
-- still be written again with their amount unchanged. An older PC's entry of
-- nothing (its waived charges) moves no money and is taken as it comes.

-- Whether the statement writes rows a workstation took from the cloud: its
-- sync applying a pull or a copy (replica mode, origin "cloud").
create function public.takes_the_clouds_rows() returns boolean
language sql stable
as $$
  select pg_catalog.current_setting('session_replication_role') = 'replica'
         and pg_catalog.current_setting('zizo.origin', true) is not distinct from 'cloud'
$$;

-- Before each row of a money table a request writes. Arguments: the code
-- word its refusal begins with, and 'moves' where an amount moves money.
create function public.money_in_whole_kobo() returns trigger
language plpgsql
set search_path to 'public'
as $$
begin
  if tg_op = 'UPDATE' then
    if new.amount is not distinct from old.amount then
      return new;
    end if;
  end if;
  if not public.runs_for_request() or public.takes_the_clouds_rows() then
    return new;
  end if;
  if new.amount <> pg_catalog.round(new.amount, 2) then
    raise exception using message = tg_argv[0] || ': money is whole kobo';
  end if;
  if new.amount = 0 and tg_argv[1] = 'moves' and public.runs_as_caller() then
    raise exception using message = tg_argv[0] || ': an amount that moves money is one kobo at least';
  end if;
  return new;
end
$$;

create trigger money_in_whole_kobo before insert or update of amount on public.billing_ledger_transactions
  for each row execute function public.money_in_whole_kobo('INVALID_LEDGER_AMOUNT', 'moves');
create trigger money_in_whole_kobo before insert or update of amount on public.write_offs
  for each row execute function public.money_in_whole_kobo('INVALID_WRITE_OFF_AMOUNT', 'moves');
create trigger money_in_whole_kobo before insert or update of amount on public.visit_payments
  for each row execute function public.money_in_whole_kobo('INVALID_PAYMENT_AMOUNT', 'moves');
create trigger money_in_whole_kobo before insert or update of amount on public.external_department_charges
  for each row execute function public.money_in_whole_kobo('INVALID_CHARGE_AMOUNT', 'records');
-- A push is written in replica mode, which silences the tables' own triggers.
alter table public.billing_ledger_transactions enable always trigger money_in_whole_kobo;
alter table public.write_offs enable always trigger money_in_whole_kobo;
alter table public.visit_payments enable always trigger money_in_whole_kobo;
alter table public.external_department_charges enable always trigger money_in_whole_kobo;

grant execute on function public.takes_the_clouds_rows(), public.money_in_whole_kobo()
  to anon, authenticated, service_role;
