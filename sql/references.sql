-- The check of what a clinic's rows name (sql/changes/0575), put on every
-- table public.zizo_clinic_references names, from the list as it stands:
-- a line a later change adds is kept on every road from the next start.
-- Applied after every script that makes tables (sync.sql, control.sql,
-- workstation.sql), whose tables the list may name; safe to run again.
select public.put_reference_rules();
