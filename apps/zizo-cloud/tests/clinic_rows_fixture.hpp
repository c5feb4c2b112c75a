/*
 * Plants a known set of rows for a clinic straight into the test database, then turns those rows
 * into the JSON changes a paired PC would push, so that a test can alter one thing and see how the
 * cloud answers. A test first gets a paired workstation, hands it to planted(), and passes the
 * Clinic it gets back to the helpers that read rows or build changes. Those helpers write SQL that
 * lets PostgreSQL build the JSON, and their result goes to push_one(). Table names, conditions and
 * values are spliced into the SQL and JSON as they come, so callers pass text that is already
 * valid there. Tables are named with their schema, as in public.patients.
 */
#pragma once
// Two clinics signed up and paired as production makes them, every synced
// table a PC pushes holding a row of each, and the pushes a clinic's PC makes
// of its rows.

#include "sync_fixture.hpp"
#include "zizo/api/sync/tables.hpp"
#include "zizo/server/db/connection.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zizo::cloud::test {

// One row in every synced table a PC pushes that names another row, each
// naming rows of its own clinic: {0} the clinic, {1} its member, {2} the
// visit's id, {3} the person's.
inline constexpr std::string_view kPlantClinic = R"sql(
  insert into public.referring_facilities (id, organization_id, name) values (gen_random_uuid(), '{0}', 'Facility');
  insert into public.referring_doctors (id, organization_id, name, facility_id)
    select gen_random_uuid(), '{0}', 'Dr Doctor', f.id from public.referring_facilities f where f.organization_id = '{0}';
  insert into public.patient_profiles (id, organization_id, first_name, surname, mrn)
    values ({3}, '{0}', 'Ada', 'Obi', 'MRN-{3}');
  insert into public.patients (id, organization_id, patient_profile_id, patient_profile_uuid, slip_number, first_name,
                               surname, age, sex, phone, referring_doctor_id, referring_facility_id,
                               received_by_profile_id)
    select {2}, '{0}', pp.id, pp.uuid, 'S-{2}', 'Ada', 'Obi', '30', 'F', '0803', d.id, d.facility_id, '{1}'
      from public.patient_profiles pp, public.referring_doctors d where pp.id = {3} and d.organization_id = '{0}';
  insert into public.billing_accounts (id, organization_id, name, owner_patient_id, owner_patient_uuid,
                                       owner_profile_uuid, type)
    select gen_random_uuid(), '{0}', 'Obi family', v.id, v.uuid, v.patient_profile_uuid, 'family'
      from public.patients v where v.id = {2};
  insert into public.commission_payouts (id, organization_id, referrer_type, referrer_id, referrer_name, amount,
                                         entry_count, method, paid_at, voucher_number, authorised_by_profile_id,
                                         visit_uuids)
    select gen_random_uuid(), '{0}', 'doctor', d.id::text, 'Dr Doctor', 100, 1, 'cash', now(), 'PV-{2}', '{1}',
           array[v.uuid]
      from public.referring_doctors d, public.patients v where d.organization_id = '{0}' and v.id = {2};
  insert into public.commission_payouts (id, organization_id, referrer_type, referrer_id, referrer_name, amount,
                                         entry_count, method, paid_at, voucher_number, reverses_id)
    select gen_random_uuid(), '{0}', o.referrer_type, o.referrer_id, o.referrer_name, -100, 1, 'cash', now(),
           'PV-{2}-R', o.id
      from public.commission_payouts o where o.organization_id = '{0}';
  insert into public.commission_payouts (id, organization_id, referrer_type, referrer_id, referrer_name, amount,
                                         entry_count, method, paid_at, voucher_number)
    select gen_random_uuid(), '{0}', 'facility', f.id::text, 'Facility', 100, 1, 'cash', now(), 'PV-{2}-F'
      from public.referring_facilities f where f.organization_id = '{0}';
  update public.patients v set billing_account_id = b.id, commission_payout_id = o.id
    from public.billing_accounts b, public.commission_payouts o
   where v.id = {2} and b.owner_patient_id = v.id and o.organization_id = '{0}' and o.reverses_id is null
     and o.referrer_type = 'doctor';
  insert into public.patient_tests (organization_id, patient_id, patient_uuid, test_id, test_name, department,
                                    completed_by_profile_id)
    select '{0}', v.id, v.uuid, 'FBC', 'Full blood count', 'lab', '{1}' from public.patients v where v.id = {2};
  insert into public.billing_ledger_transactions (id, organization_id, billing_account_id, patient_id, patient_uuid,
                                                  type, amount, description, reference_id)
    select gen_random_uuid(), '{0}', b.id, v.id, v.uuid, 'charge', -100, 'Charge', 'S-{2}'
      from public.billing_accounts b join public.patients v on v.id = b.owner_patient_id where v.id = {2};
  insert into public.billing_ledger_transactions (id, organization_id, billing_account_id, patient_id, type, amount,
                                                  description, reference_id)
    select gen_random_uuid(), '{0}', l.billing_account_id, l.patient_id, 'reversal', 100, 'Back', l.id::text
      from public.billing_ledger_transactions l where l.organization_id = '{0}';
  insert into public.visit_payments (id, organization_id, patient_id, patient_uuid, amount, method, received_at, stage,
                                     billing_account_id, ledger_transaction_id, received_by_profile_id)
    select gen_random_uuid(), '{0}', l.patient_id, l.patient_uuid, 100, 'wallet', now(), 'registration',
           l.billing_account_id, l.id, '{1}'
      from public.billing_ledger_transactions l where l.organization_id = '{0}' and l.type = 'charge';
  insert into public.visit_payments (id, organization_id, patient_id, amount, method, received_at, stage, reverses_id)
    select gen_random_uuid(), '{0}', p.patient_id, -100, 'cash', now(), 'later', p.id
      from public.visit_payments p where p.organization_id = '{0}';
  insert into public.receipt_prints (id, organization_id, visit_payment_id, receipt_number, copy_number, printed_at,
                                     printed_by_profile_id)
    select gen_random_uuid(), '{0}', p.id, 'S-{2}/1', 1, now(), '{1}'
      from public.visit_payments p where p.organization_id = '{0}' and p.reverses_id is null;
  insert into public.visit_discounts (id, organization_id, patient_id, patient_uuid, kind, amount, basis, basis_value,
                                      reason_code, applied_at, applied_by_profile_id, approved_by_profile_id)
    select gen_random_uuid(), '{0}', v.id, v.uuid, 'discount', 10, 'flat', 10, 'goodwill', now(), '{1}', '{1}'
      from public.patients v where v.id = {2};
  insert into public.visit_discounts (id, organization_id, patient_id, kind, amount, basis, basis_value, reason_code,
                                      applied_at, reverses_id)
    select gen_random_uuid(), '{0}', d.patient_id, 'discount', -10, 'flat', 10, 'goodwill', now(), d.id
      from public.visit_discounts d where d.organization_id = '{0}';
  insert into public.write_offs (id, organization_id, patient_id, patient_profile_id, amount, category, reason,
                                 written_off_at, approved_by_profile_id)
    values (gen_random_uuid(), '{0}', {2}, {3}, 5, 'hardship', 'Cannot pay', now(), '{1}');
  insert into public.write_offs (id, organization_id, patient_id, amount, category, reason, written_off_at, reverses_id)
    select gen_random_uuid(), '{0}', w.patient_id, -5, 'hardship', 'Paid after all', now(), w.id
      from public.write_offs w where w.organization_id = '{0}';
  insert into public.debt_contacts (id, organization_id, patient_id, patient_profile_id, contacted_at, outcome,
                                    contacted_by_profile_id)
    values (gen_random_uuid(), '{0}', {2}, {3}, now(), 'promised', '{1}');
  insert into public.billing_ledger_transactions (id, organization_id, billing_account_id, patient_id, patient_uuid,
                                                  type, amount, description, reference_id)
    select gen_random_uuid(), '{0}', b.id, v.id, v.uuid, 'charge', 0, 'Pharmacy', 'PH-{2}'
      from public.billing_accounts b join public.patients v on v.id = b.owner_patient_id where v.id = {2};
  insert into public.external_department_charges (id, organization_id, patient_id, patient_uuid, department,
                                                  receipt_number, amount, payment_method, billing_account_id,
                                                  ledger_transaction_id)
    select gen_random_uuid(), '{0}', v.id, v.uuid, 'pharmacy', 'PH-{2}', 0, 'wallet', v.billing_account_id, l.id
      from public.patients v
      join public.billing_ledger_transactions l on l.patient_id = v.id and l.reference_id = 'PH-{2}'
     where v.id = {2};
  insert into public.appointments (id, organization_id, kind, first_name, scheduled_at, visit_id, created_by)
    values (gen_random_uuid(), '{0}', 'visit', 'Ada', now(), '{2}', '{1}');
  insert into public.audit_log (id, organization_id, actor_id, action, entity_type, entity_id, origin)
    values (gen_random_uuid(), '{0}', '{1}', 'visit.registered', 'visit', '{2}', 'cloud');
  insert into public.messaging_consents (id, organization_id, phone, category, status, subject_type, subject_id,
                                         wording_version, channel, recorded_at, recorded_by_profile_id)
    select gen_random_uuid(), '{0}', '0803', 'service', 'granted', s.kind, s.subject, 'v1', 'front_desk', now(), '{1}'
      from (select 'patient' as kind, '{2}' as subject
            union all select 'patient', '{3}'
            union all select 'referrer', d.id::text from public.referring_doctors d where d.organization_id = '{0}'
            union all select 'referrer', f.id::text from public.referring_facilities f where f.organization_id = '{0}'
            union all select 'referrer', gen_random_uuid()::text
            union all select 'staff', '{1}') s;
  insert into public.radiology_templates (organization_id, key, name, findings, impression, created_by)
    values ('{0}', 'chest-{2}', 'Chest', 'Clear', 'Normal', '{1}');
  insert into public.whatsapp_conversations (organization_id, wa_id) values ('{0}', '234803{2}');
  insert into public.whatsapp_messages (organization_id, conversation_id, wa_id, direction, kind)
    select '{0}', c.id, c.wa_id, 'out', 'text' from public.whatsapp_conversations c where c.organization_id = '{0}';
  insert into public.whatsapp_requests (id, organization_id, kind, requested_at, requested_by, payload, message_id)
    select gen_random_uuid(), '{0}', 'reply', now(), '{1}',
           jsonb_build_object('conversationId', c.id, 'appointmentId', a.id, 'visitId', {2}, 'accountId', b.id), m.id
      from public.whatsapp_conversations c, public.appointments a, public.billing_accounts b, public.whatsapp_messages m
     where c.organization_id = '{0}' and a.organization_id = '{0}' and b.organization_id = '{0}'
       and m.organization_id = '{0}';
  insert into public.zizo_desks (name, key_sha256, paired_by, organization_id)
    values ('Desk', md5('{0}'), '{1}', '{0}');
  insert into public.zizo_help_requests (id, organization_id, staff_name, reason)
    values (gen_random_uuid(), '{0}', 'Ada', 'Stuck');
  insert into public.zizo_help_answers (request_id, organization_id, answer, by_id)
    select r.id, '{0}', 'allow', '{1}' from public.zizo_help_requests r where r.organization_id = '{0}';
  insert into public.zizo_support_reports (organization_id, message, by_id) values ('{0}', 'Help', '{1}');
  insert into public.zizo_signatures (organization_id, owner_id, image) values ('{0}', '{1}', 'data:image/png;base64,AA==');
  update public.patient_tests t set completed_by_signature_url = 'zizo-signature:' || s.id
    from public.zizo_signatures s where t.organization_id = '{0}' and s.organization_id = '{0}';
  update public.profiles p set signature_url = 'zizo-signature:' || s.id
    from public.zizo_signatures s where p.id = '{1}' and s.organization_id = '{0}';
  insert into public.audit_log (id, organization_id, actor_id, action, entity_type, entity_id, origin, reverses_id)
    select gen_random_uuid(), '{0}', '{1}', 'visit.undone', 'visit', '{2}', 'cloud', a.id
      from public.audit_log a where a.organization_id = '{0}';
  insert into public.custom_tests (id, organization_id, name, department, category, specimen)
    values ('custom-{2}', '{0}', 'Custom', 'lab', 'Chemistry', 'Blood');
  insert into public.test_prices (organization_id, test_id, test_name, price) values ('{0}', 'FBC', 'Full blood count', 5000);
  insert into public.antibiotic_panels (organization_id, gram) values ('{0}', 'positive');
  -- A clinic's creator is set by its sign-up alone, or as the sync writes it.
  set session_replication_role = replica;
  update public.organizations set created_by = '{1}' where id = '{0}';
  set session_replication_role = origin;
)sql";

// The tables a PC pushes, as the cloud's intake takes them.
inline std::string pushed_tables() {
  // Builds the text of a SQL array to splice into a query: two tables named a and b come out as
  // array['a','b']. The names go in without escaping, which holds as long as none contains a
  // single quote.
  std::string list = "array[";
  bool first = true;
  for (const auto& table : api::sync::TABLES) {
    // A table marked cloud_only is left out, since the list stands for what a PC sends. The skip
    // comes before first is cleared, so a skipped table at the head of the list leaves no stray
    // comma.
    if (table.cloud_only) continue;
    list += (first ? "'" : ",'") + std::string(table.name) + "'";
    first = false;
  }
  return list + "]";
}

// Adds to SyncCloud the steps between a paired workstation and a pushed change. Helpers that read
// or write rows go to the database directly through value() or connection(), while push_one() and
// reserved() go through the cloud as the workstation. A test can therefore plant a state, push
// against it and compare the stored rows before and after.
class ClinicRows : public SyncCloud {
 protected:
  // What planted() made, kept so that later helpers can find the clinic's rows again. The
  // organization id inside ws is what they filter by.
  struct Clinic {
    Workstation ws;
    // The id, as text, of the profile the planted rows name as their actor, such as the one who
    // received a payment or approved a write-off.
    std::string member;
    // The planted visit's id. The person's id is not kept: it is this plus one.
    std::int64_t visit = 0;
  };

  // Another clinic, made by its own sign-up, with its PC paired.
  Workstation second_clinic() {
    // The name, slug and email are fixed, so a second call in the same database would send the
    // very same sign-up again.
    auto made = cloud_->send(json_post(
        "/auth/v1/workspace", R"({"organization":{"name":"Other Lab","slug":"other-lab"},)"
                              R"("admin":{"full_name":"C D","email":"admin@other.ng","password":"long-enough"}})"));
    // A helper that returns a value cannot use the ASSERT macros, which return nothing. A refused
    // sign-up is therefore recorded as a failure, and the steps below still run with whatever the
    // reply held.
    EXPECT_EQ(made.status, 200) << made.body;
    // Kept before pairing because pair() needs it: the PC is paired by this clinic's
    // administrator, not the first clinic's.
    other_admin_token_ = text_member(made.body, "access_token");
    auto reply = pair(R"({"name":"Elsewhere"})", other_admin_token_);
    EXPECT_EQ(reply.status, 200) << reply.body;
    // The workstation's id, clinic and token all come from the pairing reply. The sign-up reply
    // gives only the administrator's token.
    Workstation ws{text_member(reply.body, "workstation_id"), text_member(reply.body, "organization_id"),
                   text_member(reply.body, "token")};
    hand_test_ids(ws.organization_id);
    return ws;
  }

  // Opens a new connection at each call, so a session setting or an open transaction on one is not
  // seen by the next. Work that depends on either has to stay on one returned connection.
  server::db::Connection connection() {
    return server::db::Connection::open(testing::cluster().conninfo(database_)).value();
  }

  // Runs the planting script for one clinic. With visit 1001 the visit has id 1001 and slip
  // S-1001, and its person has id 1002 and MRN-1002. Several statements find the visit by its id
  // alone, so two clinics in one database need different visit numbers. Plant a clinic once: the
  // statements that add reversals select by clinic, and a second run would pick up the rows of the
  // first.
  Clinic planted(Workstation ws, std::int64_t visit) {
    auto member =
        value("select id::text from public.profiles where organization_id = '" + ws.organization_id + "' limit 1");
    // The script switches session_replication_role to replica near its end and back to origin
    // after. A connection of its own keeps that switch away from other queries, even if the script
    // stops in between.
    auto planted = connection().exec_script(fmt::format(kPlantClinic, ws.organization_id, member, visit, visit + 1));
    EXPECT_TRUE(planted) << planted.error().message;
    // The workstation is moved only here, after its organization id has been read for the last
    // time.
    return {std::move(ws), member, visit};
  }

  // A pushed change of the clinic's row of `table` (one for which
  // `condition` holds), its `column` set to the SQL value `value`.
  std::string change_of(const Clinic& clinic, const std::string& table, const std::string& column,
                        const std::string& condition, const std::string& value) {
    // The right side of the jsonb || operator wins, so the column's present value is replaced and
    // the rest of the row stays. With column price and value '56.78'::jsonb the edit reads ||
    // jsonb_build_object('price', '56.78'::jsonb). The value is an SQL expression, so a plain
    // string needs its own quotes.
    return change_with(clinic, table, condition, "|| jsonb_build_object('" + column + "', " + value + ")");
  }

  // The same, the row's JSON `r` changed by `edit` (an operator and its
  // operand: "- 'organization_id'").
  std::string change_with(const Clinic& clinic, const std::string& table, const std::string& condition,
                          const std::string& edit) {
    // Reads the primary key from the catalogue, so tables with different keys need no case of
    // their own. For a key on organization_id and test_id this gives 'organization_id', r ->
    // 'organization_id', 'test_id', r -> 'test_id', which become the arguments of
    // jsonb_build_object below.
    auto keys = this->value(
        "select string_agg(format('%L, r -> %L', a.attname, a.attname), ', ') from pg_index i"
        " join pg_attribute a on a.attrelid = i.indrelid and a.attnum = any(i.indkey)"
        " where i.indrelid = '" +
        table + "'::regclass and i.indisprimary");
    // The organizations row is the clinic itself and is found by its id; other tables point to the
    // clinic through organization_id. The comparison needs the full name, so "organizations"
    // without its schema would take the wrong branch.
    auto clinic_column = table == "public.organizations" ? std::string("id") : std::string("organization_id");
    // The key is taken from r, the row after the edit, so an edit of a key column changes the key
    // that is sent as well, and removing one leaves a JSON null there. With limit 1 and no order,
    // a condition that fits several rows may give any of them: write_offs is planted with 5 and
    // -5, and "amount > 0" settles which. The brackets round the condition keep an "or" inside it
    // from reaching other clinics' rows.
    return this->value(fmt::format(
        "select jsonb_build_object('table', '{0}', 'key', jsonb_build_object({1}), 'row', r)::text"
        " from (select to_jsonb(t) {2} as r from {0} t where t.{3} = '{4}' and ({5}) limit 1) c",
        table, keys, edit, clinic_column, clinic.ws.organization_id, condition.empty() ? "true" : condition));
  }

  // The same with the members of `patch`, a SQL jsonb value over the row `t`.
  std::string changed(const Clinic& clinic, const std::string& table, const std::string& condition,
                      const std::string& patch) {
    // The patch may compute from the stored row, since it is evaluated where t is in scope.
    // Members it does not name keep their values.
    return change_with(clinic, table, condition, "|| " + patch);
  }

  // Gives the clinic's matching rows as one text, for comparing before and after a push. Unlike
  // change_with() it takes all the rows that match, so an unwanted extra row shows up as well as a
  // changed one.
  std::string row_text(const Clinic& clinic, const std::string& table, const std::string& condition) {
    auto clinic_column = table == "public.organizations" ? std::string("id") : std::string("organization_id");
    // Sorting by the rows' own text makes two reads of the same data equal, whatever order the
    // table returns them in. An empty condition becomes "true" because "and ()" is not valid SQL.
    // With no matching row string_agg gives null, not an empty list.
    return value(
        fmt::format("select string_agg(to_jsonb(t)::text, ',' order by to_jsonb(t)::text) from {} t "
                    "where t.{} = '{}' and ({})",
                    table, clinic_column, clinic.ws.organization_id, condition.empty() ? "true" : condition));
  }

  // Sends a single change and returns status and body in one string, such as "422 " followed by
  // the reply, so a test can match the start for the status and still print the reason. The change
  // must already be a JSON object; an empty string would send an empty list of changes.
  std::string push_one(const Workstation& ws, const std::string& change) {
    auto reply = send(ws, "/push", R"({"changes":[)" + change + "]}");
    return std::to_string(reply.status) + " " + reply.body;
  }

  // The first id of a block of ids of `entity` (visit ids unless told) the
  // cloud reserved for the clinic's PC.
  std::int64_t reserved(const Workstation& ws, std::string_view entity = "patients", int count = 100) {
    // Doubled braces are how fmt writes a literal brace. The defaults send
    // {"entity":"patients","count":100}.
    auto reply = send(ws, "/reserve", fmt::format(R"({{"entity":"{}","count":{}}})", entity, count));
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto first = reply.body.find(R"("first":)");
    // The marker "first": is 8 characters long, so parsing starts right after the colon and stops
    // at the first character that is not a digit. A reply without the marker gives 0.
    return first == std::string::npos ? 0 : std::stoll(reply.body.substr(first + 8));
  }

  // Builds a change of the same shape as change_with() without reading the database, so the visit
  // need not exist yet. For id 1001 the key and the row both carry 1001 and the slip is S-1001,
  // the same slip planted() gives a visit of that number. The id is written as a JSON number, the
  // clinic as a string.
  std::string visit(const std::string& org, std::int64_t id) {
    return fmt::format(
        R"({{"table":"public.patients","key":{{"id":{0}}},"row":{{"id":{0},"organization_id":"{1}",)"
        R"("slip_number":"S-{0}","first_name":"Ada","surname":"Obi","age":"30","sex":"F","phone":"0803"}}}})",
        id, org);
  }

  // Empty until second_clinic() has run.
  std::string other_admin_token_;  // the second clinic's administrator's
};

}  // namespace zizo::cloud::test
