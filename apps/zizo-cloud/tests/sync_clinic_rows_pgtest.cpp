// A clinic's PC pushes rows of its own clinic that name only rows of its own
// clinic, under ids handed to it: on the real zizo-cloud, with two clinics
// whose every synced table holds a row.

#include "clinic_rows_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace zizo::cloud::test {
namespace {

using ::testing::HasSubstr;

// Every place a pushed row names another row in, as the catalogue's foreign
// keys and reference rules and the references held in texts and JSON list
// them, refuses a row of the clinic that names another clinic's row, naming
// the table, key and place, and writes nothing of it; and the database
// refuses the same of any writer but the sync (a member through the gateway
// or the desk, the cloud's own statements), as a reference (23503).
TEST_F(ClinicRows, EveryReferenceToAnotherClinicsRowIsRefusedAndWritesNothing) {
  auto a = planted(paired("Front desk"), 1001);
  auto b = planted(second_clinic(), 2001);
  auto tables = pushed_tables();
  // The list the intake checks holds every foreign key and reference rule
  // of the catalogue, so a column added later is checked as these are.
  EXPECT_EQ(value("select count(*) from (select c.conrelid::regclass::text, k.attname::text"
                  " from pg_constraint c cross join lateral unnest(c.conkey) u(n)"
                  " join pg_attribute k on k.attrelid = c.conrelid and k.attnum = u.n"
                  " where c.contype = 'f' and k.attname <> 'organization_id'"
                  " and c.conrelid = any(array(select to_regclass(t) from unnest(" +
                  tables +
                  ") t))"
                  " union select g.tgrelid::regclass::text, split_part(encode(g.tgargs, 'escape'), '\\000', 1)"
                  " from pg_trigger g where g.tgfoid = 'public.refuse_other_clinics_reference()'::regprocedure"
                  " and g.tgrelid = any(array(select to_regclass(t) from unnest(" +
                  tables +
                  ") t))"
                  " except select r.table_name::regclass::text, r.column_name"
                  " from public.zizo_clinic_references(" +
                  tables + ") r) missing"),
            "0");

  auto lines = connection()
                   .query(
                       "select r.table_name, r.column_name, coalesce(r.condition, ''), r.target_table,"
                       " r.target_column, coalesce(r.target_clinic, ''), r.member,"
                       " format_type(a.atttypid, a.atttypmod), r.json_member, r.text_prefix"
                       " from public.zizo_clinic_references(" +
                       tables +
                       ") r"
                       " join pg_attribute a on a.attrelid = r.table_name::regclass and a.attname = r.column_name"
                       " where not exists (select from pg_index i where i.indrelid = a.attrelid"
                       " and i.indisprimary and a.attnum = any(i.indkey))")
                   .value();
  std::set<std::string> tried;
  for (auto line : lines) {
    std::string table(line.text(0)), column(line.text(1)), condition(line.text(2)), target(line.text(3)),
        target_column(line.text(4)), target_clinic(line.text(5)), type(line.text(7));
    bool member = line.boolean(6).value_or(false);
    auto theirs = member
                      ? b.member
                      : value(fmt::format("select x.{}::text from {} x where x.{} = '{}' limit 1", target_column,
                                          target, target_clinic.empty() ? "id" : target_clinic, b.ws.organization_id));
    ASSERT_FALSE(theirs.empty()) << table << "." << column << " -> " << target;
    // Held as it is (or as an array's element), after a text's prefix, or as a JSON member's text.
    auto place = column;
    auto held = type.ends_with("[]") ? "array['" + theirs + "']::" + type : "'" + theirs + "'::" + type;
    if (!line.is_null(9)) held = "'" + std::string(line.text(9)) + theirs + "'::text";
    if (!line.is_null(8)) {
      place = column + "." + std::string(line.text(8));
      held = "jsonb_build_object('" + std::string(line.text(8)) + "', '" + theirs + "')::" + type;
    }
    auto before = row_text(a, table, condition);
    ASSERT_FALSE(before.empty()) << "no " << table << " row planted for " << place;
    auto change = change_of(a, table, column, condition, held);
    auto reply = push_one(a.ws, change);
    EXPECT_THAT(reply, HasSubstr("422 ")) << table << "." << place;
    EXPECT_THAT(reply, HasSubstr(table)) << place;
    EXPECT_THAT(reply, HasSubstr(place + " names another clinic's row")) << table;
    EXPECT_EQ(row_text(a, table, condition), before) << table << "." << place;
    // The database's own statement: refused as a reference, or kept by
    // another of the row's rules (a payment is never edited, a clinic's
    // creator is its own), never stored naming the other clinic's row.
    auto clinic_column = table == "public.organizations" ? "id" : "organization_id";
    auto written = connection().exec(
        fmt::format("with one as (select t.ctid from {0} t where t.{1} = '{2}' and ({3}) limit 1)"
                    " update {0} t set {4} = {5} from one where t.ctid = one.ctid",
                    table, clinic_column, a.ws.organization_id, condition.empty() ? "true" : condition, column, held));
    if (!written) {
      EXPECT_THAT(written.error().sqlstate, ::testing::AnyOf("23503", "P0001"))
          << table << "." << place << ": " << written.error().message;
    }
    EXPECT_EQ(value(fmt::format("select count(*) from {} t where t.{} = '{}' and t.{} = {}", table, clinic_column,
                                a.ws.organization_id, column, held)),
              "0")
        << table << "." << place << " stored by the database's own statement";
    tried.insert(table + "." + place);
  }
  EXPECT_GE(tried.size(), 50u);
  // The places the issues were found with, among them.
  for (std::string place :
       {"public.visit_payments.patient_id", "public.write_offs.patient_id", "public.patient_tests.patient_id",
        "public.patients.patient_profile_id", "public.billing_ledger_transactions.billing_account_id",
        "public.receipt_prints.visit_payment_id", "public.appointments.visit_id",
        "public.commission_payouts.referrer_id", "public.messaging_consents.subject_id",
        "public.visit_payments.reverses_id", "public.patients.received_by_profile_id",
        "public.patients.patient_profile_uuid", "public.patient_tests.patient_uuid",
        "public.patient_tests.completed_by_signature_url", "public.profiles.signature_url",
        "public.whatsapp_requests.message_id", "public.whatsapp_requests.payload.conversationId",
        "public.whatsapp_requests.payload.appointmentId", "public.whatsapp_requests.payload.visitId",
        "public.audit_log.reverses_id"})
    EXPECT_TRUE(tried.contains(place)) << place;
}

// A visit or person that exists nowhere is named only by the clinic that may
// make it: under an id handed to it, or in the same push as the row naming
// it; a new row lands only under such an id, and a key another clinic holds
// is refused and told, while the clinic's other rows land.
TEST_F(ClinicRows, NumbersAreTheClinicsOwn) {
  auto a = planted(paired("Front desk"), 1001);
  auto b_ws = second_clinic();
  auto a_first = reserved(a.ws);
  auto b_first = reserved(b_ws);
  ASSERT_GT(a_first, 0);
  ASSERT_GT(b_first, a_first);
  const auto not_handed = b_first + 500;
  auto payment_for = [&](std::int64_t visit_id) {
    return fmt::format(R"({{"table":"public.visit_payments","key":{{"id":"{0}"}},"row":{{"id":"{0}",)"
                       R"("organization_id":"{1}","patient_id":{2},"amount":100,"method":"cash",)"
                       R"("received_at":"2026-03-01T10:00:00Z","stage":"later"}}}})",
                       value("select gen_random_uuid()::text"), a.ws.organization_id, visit_id);
  };
  struct Case {
    std::vector<std::string> changes;
    std::string reply;  // its start
    std::string_view why;
  };
  const Case cases[] = {
      {{payment_for(not_handed)}, "422 ", "a visit that exists nowhere, not handed to the clinic"},
      {{payment_for(b_first + 1)}, "422 ", "a visit handed to another clinic"},
      {{visit(a.ws.organization_id, not_handed)}, "422 ", "a new visit under an id not handed"},
      {{payment_for(a_first + 1)}, "200 ", "a visit the clinic may still make"},
      {{visit(a.ws.organization_id, a_first + 2), payment_for(a_first + 2)}, "200 ", "parent and child in one push"},
      {{payment_for(a_first + 3), visit(a.ws.organization_id, a_first + 3)}, "200 ", "the child before its parent"},
  };
  for (const auto& c : cases) {
    std::string body;
    for (const auto& change : c.changes) body += (body.empty() ? "" : ",") + change;
    auto reply = send(a.ws, "/push", R"({"changes":[)" + body + "]}");
    EXPECT_THAT(std::to_string(reply.status) + " " + reply.body, ::testing::StartsWith(c.reply)) << c.why;
  }
  EXPECT_THAT(push_one(a.ws, payment_for(not_handed)),
              HasSubstr("patient_id names a row that exists nowhere, by a number not handed to this clinic"));
  EXPECT_THAT(push_one(a.ws, visit(a.ws.organization_id, not_handed)),
              HasSubstr(fmt::format(
                  R"(public.patients {{\"id\": {}}}: a new row under an id this clinic was not handed)", not_handed)));
  EXPECT_EQ(count(fmt::format("public.patients where id = {}", not_handed)), "0");

  // A's visit under a number; B's push of its own visit under the same number
  // is refused and told that the number is taken (its PC gives the visit a
  // new one), and B's visit under a number of its own lands.
  ASSERT_THAT(push_one(a.ws, visit(a.ws.organization_id, a_first + 10)), ::testing::StartsWith("200 "));
  auto clash = push_one(b_ws, visit(b_ws.organization_id, a_first + 10) + "," + visit(b_ws.organization_id, b_first));
  EXPECT_EQ(clash, fmt::format(R"(422 {{"code":"ZIZO-SYNC-422","details":"number_taken","hint":null,"message":"sync: )"
                               R"(public.patients {{\"id\":{}}}: that key is another clinic's row"}})",
                               a_first + 10));
  EXPECT_EQ(value(fmt::format("select organization_id::text from public.patients where id = {}", a_first + 10)),
            a.ws.organization_id);
  EXPECT_EQ(push_one(b_ws, visit(b_ws.organization_id, b_first)), R"(200 {"applied":1})");
}

// A row of the clinic's with no clinic, its clinic column null or left out,
// lands on no table but a member's own profile: refused whether the push
// holds the clinic's own row first or an earlier push wrote it, and nothing
// of it stays. A PC's own test that "leaves" for none naming another
// clinic's visit, as a forged result of that visit, is one of them.
TEST_F(ClinicRows, ARowOfNoClinicIsRefusedOnEveryTableButAMembersOwn) {
  auto a = planted(paired("Front desk"), 1001);
  auto b = planted(second_clinic(), 2001);
  // No road stores one: the column takes no null but in the members' profiles.
  EXPECT_EQ(value("select string_agg(a.attrelid::regclass::text, ', ') from pg_attribute a"
                  " where a.attname = 'organization_id' and not a.attnotnull"
                  " and a.attrelid = any(array(select to_regclass(t) from unnest(" +
                  pushed_tables() + ") t))"),
            "profiles");
  std::size_t tried = 0;
  for (const auto& table : api::sync::TABLES) {
    std::string name(table.name);
    if (table.cloud_only || table.clinic_column != "organization_id" || name == "public.profiles") continue;
    ASSERT_FALSE(row_text(a, name, "").empty()) << "no " << name << " row planted";
    auto own = change_with(a, name, "", "");
    // Where the clinic is part of the key, a row that leaves it out is not the key's.
    bool keyed = value(
                     "select count(*) from pg_index i join pg_attribute a on a.attrelid = i.indrelid"
                     " and a.attnum = any(i.indkey) where i.indrelid = '" +
                     name + "'::regclass and i.indisprimary and a.attname = 'organization_id'") == "1";
    for (const std::string edit : {"|| jsonb_build_object('organization_id', null)", "- 'organization_id'"}) {
      const std::string refused =
          "422 " + sync_error("ZIZO-SYNC-422", keyed && edit.starts_with("-")
                                                   ? "sync: a " + name + " change whose key is not its row's"
                                                   : "sync: a " + name + " row of another clinic");
      auto none = change_with(a, name, "", edit);
      // Its own row written first: it stands as the clinic's, whatever follows.
      ASSERT_THAT(push_one(a.ws, own), ::testing::StartsWith("200 ")) << name;
      auto before = row_text(a, name, "");
      EXPECT_EQ(push_one(a.ws, own + "," + none), refused) << name << " in one push, " << edit;
      EXPECT_EQ(row_text(a, name, ""), before) << name;
      EXPECT_EQ(push_one(a.ws, none), refused) << name << " after its own row, " << edit;
      EXPECT_EQ(row_text(a, name, ""), before) << name;
    }
    ++tried;
  }
  EXPECT_GE(tried, 26u);

  const std::string forged = "|| jsonb_build_object('organization_id', null, 'patient_id', " + std::to_string(b.visit) +
                             ", 'status', 'completed', 'test_name', 'HIV 1/2 Antibody', 'completed_by', 'Dr Forged')";
  auto test = change_with(a, "public.patient_tests", "", forged);
  EXPECT_THAT(push_one(a.ws, test), HasSubstr("sync: a public.patient_tests row of another clinic"));
  EXPECT_EQ(count("public.patient_tests where organization_id is null or test_name like 'HIV%'"), "0");
  EXPECT_EQ(count(fmt::format("public.patient_tests where patient_id = {}", b.visit)), "1");
}

// A member leaves the clinic by a PC of it: the profile lands with no clinic
// over the clinic's own member alone, and sent again it changes nothing. The
// same departure of another clinic's member, or of someone who is no member
// anywhere, is refused, and nothing of it stays.
TEST_F(ClinicRows, AMemberLeavesTheClinicByAPcOfItsOwnAlone) {
  auto a = planted(paired("Front desk"), 1001);
  auto b = planted(second_clinic(), 2001);
  const std::string leaves = "|| jsonb_build_object('organization_id', null)";
  auto theirs = change_with(b, "public.profiles", "id = '" + b.member + "'", leaves);
  EXPECT_EQ(push_one(a.ws, theirs),
            "422 " + sync_error("ZIZO-SYNC-422", "sync: public.profiles {\\\"id\\\":\\\"" + b.member +
                                                     "\\\"}: that key is another clinic's row"));
  EXPECT_EQ(value("select organization_id::text from public.profiles where id = '" + b.member + "'"),
            b.ws.organization_id);

  const auto nobody = value("select gen_random_uuid()::text");
  auto unknown = change_with(a, "public.profiles", "id = '" + a.member + "'",
                             "|| jsonb_build_object('organization_id', null, 'id', '" + nobody + "')");
  EXPECT_THAT(push_one(a.ws, unknown), ::testing::StartsWith("422 "));
  EXPECT_EQ(count("public.profiles where id = '" + nobody + "'"), "0");

  auto own = change_with(a, "public.profiles", "id = '" + a.member + "'", leaves);
  EXPECT_EQ(push_one(a.ws, own), R"(200 {"applied":1})");
  EXPECT_EQ(value("select coalesce(organization_id::text, 'none') from public.profiles where id = '" + a.member + "'"),
            "none");
  EXPECT_EQ(push_one(a.ws, own), R"(200 {"applied":0})");
}

// What the clinic does once with its money, done again at a PC cut off from
// the cloud, is refused as done elsewhere (the PC takes its row back), the
// row the cloud holds standing; the row that did it first, sent again, is
// taken as before.
TEST_F(ClinicRows, AThingDoneOnceIsRefusedAsDoneElsewhereWhenDoneAgain) {
  auto a = planted(paired("Front desk"), 1001);
  // The row that did it first; a row like it under a new id does it again.
  struct Case {
    std::string table;
    std::string first;
    std::string_view what;
  };
  const Case cases[] = {
      {"public.billing_ledger_transactions", "type = 'reversal'", "its ledger entry was reversed"},
      {"public.visit_payments", "reverses_id is not null", "its payment was taken back"},
      {"public.visit_payments", "ledger_transaction_id is not null", "its wallet debit paid a tender"},
      {"public.write_offs", "reverses_id is not null", "its write-off was put back"},
  };
  for (const auto& c : cases) {
    auto before = count(c.table + " where organization_id = '" + a.ws.organization_id + "'");
    auto again = change_of(a, c.table, "id", c.first, "gen_random_uuid()");
    auto reply = send(a.ws, "/push", R"({"changes":[)" + again + "]}");
    EXPECT_EQ(reply.status, 422) << c.what << ": " << reply.body;
    EXPECT_THAT(reply.body, HasSubstr(R"("details":"done_elsewhere")")) << c.what;
    EXPECT_THAT(reply.body, HasSubstr(std::string(c.what) + " elsewhere first")) << c.what;
    EXPECT_EQ(count(c.table + " where organization_id = '" + a.ws.organization_id + "'"), before) << c.what;
    auto first = change_of(a, c.table, "id", c.first, "t.id");
    EXPECT_THAT(push_one(a.ws, first), ::testing::StartsWith("200 ")) << c.what << " sent again";
  }
}

// What two sites cut off from each other may each do with the clinic's money,
// the cloud takes once: the second to reach it is refused as done elsewhere,
// told what it did again and, for a visit or a wallet the cloud holds, the
// row that stands in its place. A row kept apart for follow-up by its PC
// lands and moves no figure; money that moved on a wallet closed at the cloud
// stands, and the wallet is reopened and the audit says so.
TEST_F(ClinicRows, MoneyMovesOnceWhateverReachesTheCloudSecond) {
  auto a = planted(paired("Front desk"), 1001);
  const std::string org = a.ws.organization_id;
  auto payout = value("select id::text from public.commission_payouts where organization_id = '" + org +
                      "' and reverses_id is null");
  // The visit's commission paid at the cloud by the planted payout; a wallet
  // holding ₦500 of a deposit.
  run("update public.patients set commission_status = 'paid', commission_paid_at = '2026-02-01T09:00:00Z',"
      " commission_version = 1 where id = 1001");
  run("insert into public.billing_ledger_transactions (id, organization_id, billing_account_id, type, amount,"
      " description) select gen_random_uuid(), organization_id, id, 'deposit', 500, 'Top-up'"
      " from public.billing_accounts where organization_id = '" +
      org + "'");
  run("update public.billing_accounts set balance = 500 where organization_id = '" + org + "'");

  const std::string visit_uuid = "(select to_jsonb(array[uuid]) from public.patients where id = 1001)";
  struct Case {
    std::string_view why;
    std::string change;
    std::string_view what;
  };
  const Case cases[] = {
      {"a payout of a commission the cloud holds paid",
       changed(
           a, "public.commission_payouts", "reverses_id is null",
           "jsonb_build_object('id', gen_random_uuid(), 'voucher_number', 'PV-B', 'visit_uuids', " + visit_uuid + ")"),
       "its visit's commission was paid"},
      {"the visit settled at the PC, which did not know of the payout",
       changed(a, "public.patients", "id = 1001",
               "jsonb_build_object('commission_paid_at', '2026-02-02T10:00:00Z', 'commission_payout_id', null,"
               " 'commission_paid_notes', 'TRF-9')"),
       "its commission was paid or put back"},
      {"the visit as a PC had it before the payment",
       changed(a, "public.patients", "id = 1001",
               "jsonb_build_object('commission_status', 'pending', 'commission_paid_at', null, 'commission_version', "
               "0, 'phone', '0809')"),
       "its commission was paid or put back"},
      {"a payment beyond what the visit owes",
       changed(a, "public.visit_payments", "amount > 0",
               "jsonb_build_object('id', gen_random_uuid(), 'method', 'cash', 'billing_account_id', null,"
               " 'ledger_transaction_id', null, 'receipt_serial', null)"),
       "its visit's balance was settled"},
      {"a write-off beyond what the visit owes",
       change_of(a, "public.write_offs", "id", "amount > 0", "gen_random_uuid()"), "its visit's balance was settled"},
      {"a payout given back again",
       changed(a, "public.commission_payouts", "reverses_id is not null",
               "jsonb_build_object('id', gen_random_uuid(), 'voucher_number', 'PV-B-R')"),
       "its payout was given back"},
      {"a receipt print of a payment that exists nowhere",
       changed(a, "public.receipt_prints", "",
               "jsonb_build_object('id', gen_random_uuid(), 'visit_payment_id', gen_random_uuid())"),
       "its payment was taken back"},
      {"a close of the wallet that took money at the cloud",
       changed(a, "public.billing_accounts", "",
               "jsonb_build_object('closed_at', '2026-02-02T10:00:00Z', 'balance', 0, 'close_version', "
               "t.close_version + 1)"),
       "its wallet took money"},
  };
  for (const auto& c : cases) {
    const std::string before = value(
                                   "select md5(string_agg(to_jsonb(p)::text, '' order by p.id))"
                                   " from public.patients p where organization_id = '" +
                                   org + "'") +
                               count("public.commission_payouts") + count("public.visit_payments") +
                               count("public.write_offs") + count("public.receipt_prints");
    auto reply = send(a.ws, "/push", R"({"changes":[)" + c.change + "]}");
    EXPECT_EQ(reply.status, 422) << c.why << ": " << reply.body;
    EXPECT_THAT(reply.body, HasSubstr(R"("details":"done_elsewhere")")) << c.why;
    EXPECT_THAT(reply.body, HasSubstr(std::string(c.what) + " elsewhere first")) << c.why << ": " << reply.body;
    EXPECT_EQ(value("select md5(string_agg(to_jsonb(p)::text, '' order by p.id))"
                    " from public.patients p where organization_id = '" +
                    org + "'") +
                  count("public.commission_payouts") + count("public.visit_payments") + count("public.write_offs") +
                  count("public.receipt_prints"),
              before)
        << c.why;
  }
  // A refused visit or wallet is answered with the row the cloud holds.
  auto settled = send(a.ws, "/push", R"({"changes":[)" + cases[1].change + "]}");
  EXPECT_THAT(settled.body, HasSubstr(R"(\"commission_payout_id\": \")" + payout + R"(\")")) << settled.body;
  auto closed = send(a.ws, "/push", R"({"changes":[)" + cases[7].change + "]}");
  EXPECT_THAT(closed.body, HasSubstr(R"(\"closed_at\": null)")) << closed.body;

  // A visit row that knew of the payment and put it back is taken.
  EXPECT_THAT(push_one(a.ws, changed(a, "public.patients", "id = 1001",
                                     "jsonb_build_object('commission_status', 'pending', 'commission_paid_at', null,"
                                     " 'commission_version', 2)")),
              ::testing::StartsWith("200 "));
  // The payment beyond what the visit owes, kept apart by its PC, lands and
  // moves none of the visit's figures.
  const auto figures = "select paid_amount || ' ' || payment_status from public.patients where id = 1001";
  const auto paid = value(figures);
  EXPECT_THAT(push_one(a.ws, changed(a, "public.visit_payments", "amount > 0",
                                     "jsonb_build_object('id', gen_random_uuid(), 'method', 'cash',"
                                     " 'billing_account_id', null, 'ledger_transaction_id', null,"
                                     " 'receipt_serial', null, 'follow_up', 'kept apart')")),
              ::testing::StartsWith("200 "));
  EXPECT_EQ(count("public.visit_payments where follow_up = 'kept apart'"), "1");
  EXPECT_EQ(value(figures), paid);

  // A deposit made where the wallet's close was not known stands; the close
  // gives way, told in the audit, as the cloud's own change for every PC.
  run("update public.billing_accounts set closed_at = now(), closed_reason = 'moved away', close_version = 1,"
      " balance = 0 where organization_id = '" +
      org + "'");
  run("delete from public.billing_ledger_transactions where type = 'deposit' and organization_id = '" + org + "'");
  const auto mark = value("select max(seq) from public.zizo_sync_log");
  EXPECT_THAT(push_one(a.ws, changed(a, "public.billing_ledger_transactions", "type = 'charge'",
                                     "jsonb_build_object('id', gen_random_uuid(), 'type', 'deposit', 'amount', 700,"
                                     " 'patient_id', null, 'reference_id', null)")),
              ::testing::StartsWith("200 "));
  EXPECT_EQ(value("select (closed_at is null) || ' ' || close_version || ' ' || balance"
                  " from public.billing_accounts where organization_id = '" +
                  org + "'"),
            "true 2 700");
  EXPECT_EQ(count("public.audit_log where action = 'sync.close_undone' and organization_id = '" + org + "'"), "1");
  EXPECT_EQ(value("select count(*) from public.zizo_sync_log l where l.table_name = 'public.billing_accounts'"
                  " and l.origin is null and l.seq > " +
                  mark),
            "1");
  // A wallet row from before the close, pushed now, would reopen or close it
  // behind the cloud: refused.
  EXPECT_THAT(push_one(a.ws, changed(a, "public.billing_accounts", "",
                                     "jsonb_build_object('closed_at', '2026-02-02T10:00:00Z', 'close_version', 1)")),
              HasSubstr("its wallet was closed or reopened elsewhere first"));
}

// A column that names a row, added by another copy's start while this copy
// serves (a schema change commits with its record), is checked by this copy
// from its next push on, as its writes already carry it.
TEST_F(ClinicRows, AReferenceAnotherCopysStartAddedIsCheckedAtOnce) {
  auto a = planted(paired("Front desk"), 1001);
  auto b = planted(second_clinic(), 2001);
  ASSERT_THAT(push_one(a.ws, change_with(a, "public.write_offs", "", "")), ::testing::StartsWith("200 "));
  auto changed = connection().exec_script(
      "begin;"
      " alter table public.write_offs add column moved_to bigint references public.patients (id);"
      " insert into public.zizo_schema_changes (name) values ('9999-a-write-off-names-a-visit.sql');"
      " commit;");
  ASSERT_TRUE(changed) << changed.error().message;
  auto before = row_text(a, "public.write_offs", "");
  auto reply = push_one(a.ws, change_of(a, "public.write_offs", "moved_to", "", std::to_string(b.visit)));
  EXPECT_THAT(reply, HasSubstr("422 "));
  EXPECT_THAT(reply, HasSubstr("moved_to names another clinic's row"));
  EXPECT_EQ(row_text(a, "public.write_offs", ""), before);
}

// What a pushed row names where it does not say which kind of row: a
// consent without its kind, pushed before the new visit it names, names the
// visit though a person of the clinic holds that number, and one naming a
// person of no visit's number names the person; a report naming a slip names
// its own clinic's visit, whichever other clinic numbers a visit so too.
TEST_F(ClinicRows, WhatAPushedRowNamesIsReadOnceThePushIsWritten) {
  auto a = planted(paired("Front desk"), 1001);
  auto b = planted(second_clinic(), 2001);
  for (std::string_view person : {"900001", "900002"})
    ASSERT_EQ(value(fmt::format("insert into public.patient_profiles (id, organization_id, first_name, surname, mrn)"
                                " values ({0}, '{1}', 'Ada', 'Obi', 'M-{0}')",
                                person, a.ws.organization_id)),
              "<no row>");
  auto consent = [&](std::string_view subject) {
    auto id = value("select gen_random_uuid()::text");
    return fmt::format(
        R"({{"table":"public.messaging_consents","key":{{"id":"{0}"}},"row":{{"id":"{0}","organization_id":"{1}",)"
        R"("phone":"2348030000000","category":"service","status":"granted","subject_type":"patient",)"
        R"("subject_id":"{2}","wording_version":"service-v2","channel":"front_desk",)"
        R"("recorded_at":"2026-03-01T10:00:00Z","created_at":"2026-03-01T10:00:00Z"}}}})",
        id, a.ws.organization_id, subject);
  };
  auto pushed = send(a.ws, "/push",
                     R"({"changes":[)" + consent("900001") + "," + consent("900002") + "," +
                         visit(a.ws.organization_id, 900001) + "]}");
  EXPECT_EQ(pushed.status, 200) << pushed.body;
  EXPECT_EQ(value("select string_agg(subject_id || ' ' || subject_kind, ', ' order by subject_id)"
                  " from public.messaging_consents where subject_id in ('900001', '900002')"),
            "900001 visit, 900002 person");

  auto their_slip =
      value("select slip_number from public.patients where organization_id = '" + b.ws.organization_id + "' limit 1");
  auto request = value("select gen_random_uuid()::text");
  auto reply =
      push_one(a.ws, fmt::format(R"({{"table":"public.whatsapp_requests","key":{{"id":"{0}"}},)"
                                 R"("row":{{"id":"{0}","organization_id":"{1}","kind":"send_report",)"
                                 R"("payload":{{"slipNumber":"{2}"}},"requested_at":"2026-03-01T10:00:00Z"}}}})",
                                 request, a.ws.organization_id, their_slip));
  EXPECT_THAT(reply, ::testing::StartsWith("200 "));
  EXPECT_EQ(value("select organization_id::text from public.whatsapp_requests where id = '" + request + "'"),
            a.ws.organization_id);
}

}  // namespace
}  // namespace zizo::cloud::test
