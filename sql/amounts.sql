-- The rules on every amount a clinic table keeps (sql/changes/0540), put on
-- a column a later change added, and the checks that rows stored before may
-- break validated, each where it holds: a check some stored row breaks stays
-- not valid, and the start's log says how many rows break it. Applied after
-- the schema changes, whose columns it reads; safe to run again.
select public.put_amount_rules();
select public.validate_amount_rules();
