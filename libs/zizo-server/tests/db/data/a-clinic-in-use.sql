-- A clinic database in use, as the first schema holds it: a few thousand
-- rows in the tables that grow with the clinic's work, enough that a change
-- scanning or rewriting one of them reads thousands of rows while it holds
-- what it locks. Run once, as the superuser, on the first schema.

insert into public.organizations (id, name, slug)
values ('5b0e4a44-0000-4000-8000-000000000001', 'A clinic in use', 'in-use');

insert into public.patient_profiles (id, organization_id, first_name, surname, phone, mrn)
select g, '5b0e4a44-0000-4000-8000-000000000001', 'Ada', 'Person ' || g, '0803' || lpad(g::text, 7, '0'),
       'OSR' || lpad(g::text, 6, '0')
  from generate_series(1, 2000) g;

-- Visits: most of a person, some of none.
insert into public.patients (id, organization_id, patient_profile_id, slip_number, first_name, surname, age, sex,
                             phone, total_amount, net_amount, paid_amount, payment_status)
select g, '5b0e4a44-0000-4000-8000-000000000001', case when g % 5 = 0 then null else (g % 2000) + 1 end,
       'S-' || g, 'Ada', 'Visit ' || g, '30', 'F', '0803' || lpad(g::text, 7, '0'), 5000, 5000,
       case when g % 3 = 0 then 0 else 5000 end, case when g % 3 = 0 then 'unpaid' else 'paid' end
  from generate_series(1, 3000) g;

insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, status, price)
select (g % 3000) + 1, case when g % 50 = 0 then null else '5b0e4a44-0000-4000-8000-000000000001'::uuid end,
       'fbc', 'Full blood count', 'haematology', 'pending', 2500
  from generate_series(1, 4000) g;

insert into public.billing_accounts (id, organization_id, name, owner_patient_id, balance, type)
select ('5b0e4a44-0000-4000-8001-' || lpad(g::text, 12, '0'))::uuid, '5b0e4a44-0000-4000-8000-000000000001',
       'Wallet ' || g, g, 1000, 'patient_wallet'
  from generate_series(1, 2000) g;

insert into public.billing_ledger_transactions (id, organization_id, billing_account_id, patient_id, type, amount,
                                                description, reference_id)
select gen_random_uuid(), '5b0e4a44-0000-4000-8000-000000000001',
       ('5b0e4a44-0000-4000-8001-' || lpad(((g % 2000) + 1)::text, 12, '0'))::uuid, (g % 2000) + 1,
       case when g % 2 = 0 then 'credit' else 'debit' end, 500, 'Entry ' || g, 'REF-' || g
  from generate_series(1, 3000) g;

insert into public.external_department_charges (id, organization_id, patient_id, billing_account_id, department,
                                                receipt_number, amount, payment_method)
select gen_random_uuid(), '5b0e4a44-0000-4000-8000-000000000001', (g % 2000) + 1,
       ('5b0e4a44-0000-4000-8001-' || lpad(((g % 2000) + 1)::text, 12, '0'))::uuid, 'pharmacy', 'R-' || g, 500,
       'wallet'
  from generate_series(1, 2000) g;

insert into public.visit_payments (id, organization_id, patient_id, amount, method, received_at, stage)
select gen_random_uuid(), '5b0e4a44-0000-4000-8000-000000000001', g, 5000, 'cash', now(), 'registration'
  from generate_series(1, 3000) g
 where g % 3 <> 0;

insert into public.messaging_consents (id, organization_id, phone, category, status, subject_type, subject_id,
                                       wording_version, channel, recorded_at)
select gen_random_uuid(), '5b0e4a44-0000-4000-8000-000000000001', '0803' || lpad(g::text, 7, '0'), 'service',
       'granted', 'patient', g::text, 'v1', 'front_desk', now()
  from generate_series(1, 3000) g;

insert into public.audit_log (id, organization_id, action, entity_type, entity_id, origin)
select gen_random_uuid(), '5b0e4a44-0000-4000-8000-000000000001', 'visit.registered', 'patient', g::text, 'desk'
  from generate_series(1, 3000) g;

analyze;
