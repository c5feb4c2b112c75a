-- The rules on every amount a clinic table keeps (sql/changes/0540), put on
-- a column a later change added, and the checks that rows stored before may
-- break validated, each where it holds: an amount no reader can carry is set
-- aside first (public.set_aside_odd_amounts) and the start's log says how
-- many rows were mended. Applied after the schema changes, whose columns it
-- reads; safe to run again.
select public.put_amount_rules();
select public.validate_amount_rules();
