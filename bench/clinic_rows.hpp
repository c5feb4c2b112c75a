/*
 * Builds one SQL script as text and runs nothing itself. fmt fills in the clinic's id, its slug,
 * the id base and the row count, and PostgreSQL makes the rows with generate_series, so the text
 * hardly grows with the clinic. The script creates a helper function, then in one transaction
 * silences triggers, fills the tables and turns the triggers back on, and last refreshes the
 * planner's statistics. The id base ties the tables together: visit n is first_id + n in patients,
 * and each patient_id and owner_patient_id written later uses the same sum over an equal or
 * shorter range, so it finds its visit.
 */
#pragma once
// A clinic of many rows over twenty synced tables, in the shares a busy lab
// keeps them (a visit, its tests, its payment and receipt, the audit trail,
// and the smaller lists beside them), for the first copy's benchmark.

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace zizo::bench {

// Counts the organizations table too. The helper's list of names and the inserts below both cover
// these same twenty, so a table added or dropped must change in all three places. The shares need
// the same care, since beside the one organisation they add up to `rows`: seven tables take rows /
// 100, four rows / 50, four rows / 20, visit_payments rows / 10, audit_log rows * 3 / 20, and
// patients and patient_tests rows / 5 each. For 10,000 rows that is 700 + 800 + 2,000 + 1,000 +
// 1,500 + 4,000 = 10,000, and the organisation makes 10,001.
inline constexpr int kClinicTables = 20;

// About `rows` rows of the clinic (the organisation and rows / 1 more), with
// visit and profile ids from `first_id` on so that several clinics share a
// cloud. Written in replica mode with the capture and realtime triggers
// switched off: the copy reads the tables, never the cloud's log.
inline std::string clinic_rows_seed(std::string_view clinic, std::string_view slug, long first_id, long rows) {
  // Replica mode also skips foreign key checks, which the random billing_account_id and
  // visit_payment_id rely on where such keys exist. Triggers set to "enable always" fire even in
  // that mode, so they are disabled by name and put back as "always"; a failed insert rolls the
  // disabling back too. The helper compares names without a schema, so public must be on the
  // search path, or nothing matches. Shares are integer divisions: under 100 rows, the rows / 100
  // tables stay empty. Clinics sharing a cloud need first_ids at least rows / 5 apart: with 10,000
  // rows, base 0 takes visits 1 to 2,000.
  return fmt::format(R"sql(
    create or replace function public.zizo_bench_triggers(p_how text) returns void language plpgsql as $f$
    declare t record;
    begin
      for t in select g.tgrelid::regclass as r, g.tgname from pg_catalog.pg_trigger g
                where g.tgname in ('zizo_sync', 'zizo_sync_update', 'zizo_sync_delete', 'zizo_realtime',
                                   'zizo_realtime_update')
                  and g.tgrelid::regclass::text = any (array[
                  'organizations', 'referring_facilities', 'referring_doctors', 'test_prices', 'radiology_templates',
                  'patient_profiles', 'patients', 'patient_tests', 'billing_accounts', 'billing_ledger_transactions',
                  'visit_payments', 'receipt_prints', 'audit_log', 'appointments', 'debt_contacts',
                  'external_department_charges', 'messaging_consents', 'visit_discounts', 'write_offs',
                  'whatsapp_requests'])
      loop
        execute pg_catalog.format('alter table %s %s trigger %I', t.r, p_how, t.tgname);
      end loop;
    end $f$;
    begin;
    set local session_replication_role = replica;
    select public.zizo_bench_triggers('disable');
    insert into public.organizations (id, name, slug) values ('{0}', 'Copy Lab', '{1}');
    insert into public.referring_facilities (organization_id, name)
      select '{0}', 'Facility ' || n from generate_series(1, {3} / 100) n;
    insert into public.referring_doctors (organization_id, name) select '{0}', 'Dr ' || n from generate_series(1, {3} / 100) n;
    insert into public.test_prices (organization_id, test_id, test_name, price)
      select '{0}', 't' || n, 'Test ' || n, 1500 from generate_series(1, {3} / 100) n;
    insert into public.radiology_templates (organization_id, key, name, findings, impression)
      select '{0}', 'k' || n, 'Chest ' || n, 'Clear lung fields.', 'Normal study.' from generate_series(1, {3} / 100) n;
    insert into public.patient_profiles (id, organization_id, first_name, surname)
      select {2} + n, '{0}', 'Ada', 'Obi ' || n from generate_series(1, {3} / 20) n;
    insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone, net_amount,
                                 total_amount, paid_amount, payment_status, email)
      select {2} + n, '{0}', 'S-' || n, 'Ada', 'Obi ' || n, '30', 'F', '0803' || n, 1500, 1500, 1500, 'paid',
             'patient' || n || '@mail.ng'
        from generate_series(1, {3} / 5) n;
    insert into public.patient_tests (organization_id, patient_id, test_id, test_name, department)
      select '{0}', {2} + n, 't1', 'Full blood count', 'lab' from generate_series(1, {3} / 5) n;
    insert into public.billing_accounts (id, organization_id, name, owner_patient_id, type)
      select gen_random_uuid(), '{0}', 'Account ' || n, {2} + n, 'individual' from generate_series(1, {3} / 100) n;
    insert into public.billing_ledger_transactions (id, organization_id, billing_account_id, type, amount, description)
      select gen_random_uuid(), '{0}', gen_random_uuid(), 'charge', 1500, 'Visit ' || n
        from generate_series(1, {3} / 20) n;
    insert into public.visit_payments (id, organization_id, patient_id, amount, method, received_at, stage)
      select gen_random_uuid(), '{0}', {2} + n, 1500, 'cash', now(), 'registration' from generate_series(1, {3} / 10) n;
    insert into public.receipt_prints (id, organization_id, visit_payment_id, receipt_number, copy_number, printed_at)
      select gen_random_uuid(), '{0}', gen_random_uuid(), 'R-' || n, 1, now() from generate_series(1, {3} / 20) n;
    insert into public.audit_log (id, organization_id, action, entity_type, entity_id, origin)
      select gen_random_uuid(), '{0}', 'visit.registered', 'patient', n::text, 'desk'
        from generate_series(1, {3} * 3 / 20) n;
    insert into public.appointments (id, organization_id, kind, first_name, scheduled_at)
      select gen_random_uuid(), '{0}', 'visit', 'Ada', now() from generate_series(1, {3} / 20) n;
    insert into public.debt_contacts (id, organization_id, patient_id, contacted_at, outcome)
      select gen_random_uuid(), '{0}', {2} + n, now(), 'promised' from generate_series(1, {3} / 50) n;
    insert into public.external_department_charges (id, organization_id, patient_id, department, receipt_number, amount,
                                                    payment_method)
      select gen_random_uuid(), '{0}', {2} + n, 'xray', 'X-' || n, 1500, 'cash' from generate_series(1, {3} / 50) n;
    insert into public.messaging_consents (id, organization_id, phone, category, status, subject_type, wording_version,
                                           channel, recorded_at)
      select gen_random_uuid(), '{0}', '0803' || n, 'service', 'granted', 'patient', 'v1', 'front_desk', now()
        from generate_series(1, {3} / 50) n;
    insert into public.visit_discounts (id, organization_id, patient_id, kind, amount, basis, basis_value, reason_code,
                                        applied_at)
      select gen_random_uuid(), '{0}', {2} + n, 'discount', 100, 'flat', 100, 'goodwill', now()
        from generate_series(1, {3} / 50) n;
    insert into public.write_offs (id, organization_id, patient_id, amount, category, reason, written_off_at)
      select gen_random_uuid(), '{0}', {2} + n, 100, 'goodwill', 'Kind', now() from generate_series(1, {3} / 100) n;
    insert into public.whatsapp_requests (id, organization_id, kind, requested_at)
      select gen_random_uuid(), '{0}', 'report_ready', now() from generate_series(1, {3} / 100) n;
    select public.zizo_bench_triggers('enable always');
    commit;
    analyze;
  )sql",
                     clinic, slug, first_id, rows);
}

}  // namespace zizo::bench
