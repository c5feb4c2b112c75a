-- Two row triggers that fire on every road, a PC's push at the cloud
-- included, called their function for every row written, where most rows
-- give it nothing to do: a consent whose kind is said (every PC of this
-- version says it), a department charge naming its debit in replica mode.
-- Each call of a definer function with its own search path costs the
-- setting saved and put back. Their conditions now let through only the rows
-- the functions act on (sql/changes/0530, 0548); the functions are unchanged.

create or replace trigger messaging_consents_subject_kind
  before insert or update of subject_type, subject_id, subject_kind, organization_id on public.messaging_consents
  for each row when (new.subject_kind is null and new.subject_id is not null)
  execute function public.messaging_consents_subject_kind();
alter table public.messaging_consents enable always trigger messaging_consents_subject_kind;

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
