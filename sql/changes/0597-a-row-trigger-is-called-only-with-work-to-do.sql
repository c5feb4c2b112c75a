-- A row trigger that fires on every road, a PC's push at the cloud
-- included, called its function for every row written, where most rows give
-- it nothing to do: a department charge naming its debit in replica mode.
-- Each call of a definer function with its own search path costs the
-- setting saved and put back. Its condition now lets through only the rows
-- the function acts on (sql/changes/0548); the function is unchanged. (The
-- consent's kind, the other such trigger, has its condition from
-- sql/changes/0587.)

-- The function gives a wallet charge naming no debit one (a new positive
-- one: what it does on an update is nothing), and refuses a named debit of
-- another clinic outside replica mode; a PC taking the cloud's rows it
-- leaves alone.
create or replace trigger charge_names_its_debit before insert or update of ledger_transaction_id, organization_id
  on public.external_department_charges
  for each row
  when (not public.takes_the_clouds_rows()
        and ((new.ledger_transaction_id is null and new.payment_method = 'wallet' and new.amount > 0)
             or (new.ledger_transaction_id is not null
                 and pg_catalog.current_setting('session_replication_role') <> 'replica')))
  execute function public.charge_names_its_debit();
alter table public.external_department_charges enable always trigger charge_names_its_debit;
