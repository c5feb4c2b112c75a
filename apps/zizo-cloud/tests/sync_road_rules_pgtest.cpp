// The rules a member's write meets on a clinic's stored rows hold for its
// PC's push: on the real zizo-cloud, a clinic's stored money rows rewritten
// by its own PC, money kept apart for follow-up pushed back into its visit
// and given back at the desk, and every trigger and check of the tables a PC
// pushes read from the catalogue.

#include "clinic_rows_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace zizo::cloud::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Clinic A's rows as its PC pushed them before: visit 1101 billed ₦5,000 and
// paid by a ₦5,000 cash payment (its cashier not recorded), visit 1102 billed ₦5,000 and owing, a ₦50
// write-off, a ₦0.01 deposit into its wallet; the clinic's approval
// threshold for write-offs ₦100. {0} the clinic, {1} its member.
constexpr std::string_view kStored = R"sql(
  insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,
                               total_amount, net_amount, paid_amount, payment_status)
    values (1101, '{0}', 'S-1101', 'Ada', 'Obi', '30', 'F', '0803', 5000, 5000, 5000, 'paid'),
           (1102, '{0}', 'S-1102', 'Ada', 'Obi', '30', 'F', '0803', 5000, 5000, 0, 'unpaid');
  insert into public.visit_payments (id, organization_id, patient_id, amount, method, receipt_number, received_at,
                                     stage)
    values ('00000000-0000-4000-8000-00000000a001', '{0}', 1101, 5000, 'cash', 'S-1101/1', now(), 'registration');
  insert into public.write_offs (id, organization_id, patient_id, amount, category, reason, written_off_at,
                                 approved_by_profile_id)
    values ('00000000-0000-4000-8000-00000000a002', '{0}', 1001, 50, 'hardship', 'Cannot pay', now(), '{1}');
  update public.patients set written_off_amount = 50 where id = 1001;
  insert into public.billing_ledger_transactions (id, organization_id, billing_account_id, type, amount, description)
    select '00000000-0000-4000-8000-00000000a003', '{0}', b.id, 'deposit', 0.01, 'Top-up'
      from public.billing_accounts b where b.organization_id = '{0}';
  update public.billing_accounts set balance = 0.01 where organization_id = '{0}';
  update public.organizations set write_off_approval_threshold = 100 where id = '{0}';
)sql";

constexpr std::string_view kPayment = "00000000-0000-4000-8000-00000000a001";

class RoadRules : public ClinicRows {
 protected:
  void SetUp() override {
    ClinicRows::SetUp();
    if (HasFatalFailure()) return;
    a_ = planted(paired("Front desk"), 1001);
    auto stored = connection().exec_script(fmt::format(kStored, a_.ws.organization_id, a_.member));
    ASSERT_TRUE(stored) << stored.error().message;
  }

  // The visit's and its wallet's money as every reader sees it.
  std::string figures(int visit) {
    return value(
        fmt::format("select v.paid_amount::numeric(20, 2) || ' ' || v.payment_status || ' ' ||"
                    " coalesce(v.written_off_amount, 0)::numeric(20, 2) || ' | ' ||"
                    " (select string_agg(b.balance::numeric(20, 2)::text, ',') from public.billing_accounts b"
                    "   where b.organization_id = v.organization_id)"
                    " from public.patients v where v.id = {}",
                    visit));
  }

  // A new payment of the clinic's visit as its PC pushes it; `more`, further
  // members of its row.
  std::string new_payment(const std::string& id, int visit, std::string_view amount, std::string_view more) {
    return fmt::format(R"({{"table":"public.visit_payments","key":{{"id":"{0}"}},"row":{{"id":"{0}",)"
                       R"("organization_id":"{1}","patient_id":{2},"amount":{3},"method":"cash",)"
                       R"("received_at":"{4}","stage":"later"{5}}}}})",
                       id, a_.ws.organization_id, visit, amount, value("select now()::text"), more);
  }

  Clinic a_;
};

// A PC's push that rewrites a stored money row in its money or its meaning
// is refused with the rule's name and changes nothing; the same rows pushed
// as they stand, or changed where a member may change them, land.
TEST_F(RoadRules, AStoredMoneyRowIsNeverRewrittenByAPush) {
  const auto kept = figures(1101) + " / " + figures(1001);
  struct Case {
    std::string_view why;
    std::string table;
    std::string condition;
    std::string patch;
    std::string_view rule;
  };
  const Case cases[] = {
      {"a ₦5,000 payment set to ₦1,000", "public.visit_payments", "amount = 5000", "jsonb_build_object('amount', 1000)",
       "PAYMENT_IMMUTABLE"},
      {"a ₦50 write-off set to ₦5,000, past the approval threshold", "public.write_offs", "amount = 50",
       "jsonb_build_object('amount', 5000)", "WRITE_OFF_IMMUTABLE"},
      {"a ₦0.01 deposit set to ₦5,000,000", "public.billing_ledger_transactions", "type = 'deposit'",
       "jsonb_build_object('amount', 5000000)", "LEDGER_IMMUTABLE"},
      {"a standing payment marked kept apart", "public.visit_payments", "amount = 5000",
       "jsonb_build_object('follow_up', 'kept apart')", "PAYMENT_KEPT_APART"},
      {"a payment moved to another visit", "public.visit_payments", "amount = 5000",
       "jsonb_build_object('patient_id', 1102)", "PAYMENT_IMMUTABLE"},
      {"a payment's cashier named after it was taken", "public.visit_payments", "amount = 5000",
       "jsonb_build_object('received_by_profile_id', '" + a_.member + "')", "PAYMENT_IMMUTABLE"},
      {"a visit's bill set to nothing", "public.patients", "id = 1101",
       "jsonb_build_object('total_amount', 0, 'net_amount', 0)", "VISIT_BILL_FIXED"},
      {"a department charge set to ₦500", "public.external_department_charges", "", "jsonb_build_object('amount', 500)",
       "CHARGE_IMMUTABLE"},
  };
  for (const auto& c : cases) {
    const auto before = row_text(a_, c.table, c.condition);
    ASSERT_FALSE(before.empty()) << c.why;
    auto reply = push_one(a_.ws, changed(a_, c.table, c.condition, c.patch));
    EXPECT_THAT(reply, StartsWith(R"(422 {"code":"ZIZO-SYNC-422","details":null,"hint":null,"message":"sync: )" +
                                  std::string(c.rule) + ": " + c.table))
        << c.why;
    EXPECT_EQ(row_text(a_, c.table, c.condition), before) << c.why;
    EXPECT_EQ(figures(1101) + " / " + figures(1001), kept) << c.why;
    // The row as the PC holds it, sent again, is taken as before.
    EXPECT_THAT(push_one(a_.ws, changed(a_, c.table, c.condition, "'{}'::jsonb")), StartsWith("200 ")) << c.why;
  }
  // A payment's note is the desk's to change.
  EXPECT_THAT(
      push_one(a_.ws, changed(a_, "public.visit_payments", "amount = 5000", "jsonb_build_object('note', 'Seen')")),
      StartsWith("200 "));
  EXPECT_EQ(value(fmt::format("select note from public.visit_payments where id = '{}'", kPayment)), "Seen");

  // A new write-off from the threshold up names a member who approved it.
  auto write_off = [&](std::string_view approver) {
    return fmt::format(R"({{"table":"public.write_offs","key":{{"id":"{0}"}},"row":{{"id":"{0}",)"
                       R"("organization_id":"{1}","patient_id":1102,"amount":500,"category":"hardship",)"
                       R"("reason":"Cannot pay","written_off_at":"2026-03-01T10:00:00Z",)"
                       R"("approved_by_profile_id":{2}}}}})",
                       "00000000-0000-4000-8000-00000000a004", a_.ws.organization_id, approver);
  };
  EXPECT_THAT(push_one(a_.ws, write_off("null")), HasSubstr("sync: WRITE_OFF_NEEDS_APPROVAL: public.write_offs"));
  EXPECT_EQ(count("public.write_offs where patient_id = 1102"), "0");
  EXPECT_THAT(push_one(a_.ws, write_off("\"" + a_.member + "\"")), StartsWith("200 "));
  EXPECT_EQ(figures(1102), "0.00 unpaid 500.00 | 0.01");
}

// A payment kept apart for follow-up stays apart: pushed back into its visit
// it is refused, and a PC's refund of it stands apart with it, leaving the
// visit's figures as its one settlement made them.
TEST_F(RoadRules, APaymentKeptApartStaysApart) {
  const std::string apart = "00000000-0000-4000-8000-00000000a011";
  const std::string refund = "00000000-0000-4000-8000-00000000a012";
  ASSERT_THAT(push_one(a_.ws, new_payment(apart, 1101, "5000", R"(,"follow_up":"kept apart")")), StartsWith("200 "));
  const auto settled = figures(1101);
  EXPECT_EQ(settled, "5000.00 paid 0.00 | 0.01");
  const auto stored = row_text(a_, "public.visit_payments", "id = '" + apart + "'");

  EXPECT_THAT(
      push_one(a_.ws,
               changed(a_, "public.visit_payments", "id = '" + apart + "'", "jsonb_build_object('follow_up', null)")),
      StartsWith(R"(422 {"code":"ZIZO-SYNC-422","details":null,"hint":null,"message":"sync: PAYMENT_KEPT_APART)"));
  EXPECT_EQ(row_text(a_, "public.visit_payments", "id = '" + apart + "'"), stored);
  EXPECT_EQ(figures(1101), settled);

  const auto refunded = new_payment(refund, 1101, "-5000", R"(,"follow_up":null,"reverses_id":")" + apart + "\"");
  EXPECT_THAT(push_one(a_.ws, refunded), StartsWith("200 "));
  EXPECT_EQ(value("select follow_up is not null from public.visit_payments where id = '" + refund + "'"), "t");
  EXPECT_EQ(figures(1101), settled);
  // Sent again as the PC holds it, it stays apart.
  EXPECT_THAT(push_one(a_.ws, refunded), StartsWith("200 "));
  EXPECT_EQ(value("select follow_up is not null from public.visit_payments where id = '" + refund + "'"), "t");
  EXPECT_EQ(figures(1101), settled);
}

// At the desk, money kept apart is given back (a payment taken twice) or
// recovered (a refund given twice), each once: the visit keeps its one
// settlement and the day's cash-up counts every naira the drawer took and
// gave.
TEST_F(RoadRules, MoneyKeptApartIsGivenBackOrRecoveredAtTheDesk) {
  const std::string taken_twice = "00000000-0000-4000-8000-00000000a021";
  const std::string given_twice = "00000000-0000-4000-8000-00000000a022";
  const auto from_ms = std::stoll(value("select (extract(epoch from now()) * 1000)::bigint - 600000"));
  ASSERT_THAT(push_one(a_.ws, new_payment(taken_twice, 1101, "5000", R"(,"follow_up":"kept apart")")),
              StartsWith("200 "));
  ASSERT_THAT(
      push_one(a_.ws, new_payment(given_twice, 1101, "-3000",
                                  R"(,"follow_up":"kept apart","reverses_id":")" + std::string(kPayment) + "\"")),
      StartsWith("200 "));
  const auto settled = figures(1101);

  auto at_desk = [&](const std::string& names, std::string_view amount) {
    auto request =
        json_post("/rest/v1/rpc/apply_visit_payments",
                  fmt::format(R"({{"p_payments":[{{"id":"{}","organization_id":"{}","patient_id":1101,"amount":{},)"
                              R"("method":"cash","received_at":"{}","stage":"later","reverses_id":"{}"}}]}})",
                              value("select gen_random_uuid()::text"), a_.ws.organization_id, amount,
                              value("select now()::text"), names),
                  admin_token_);
    auto reply = cloud_->send(std::move(request));
    return std::to_string(reply.status) + " " + reply.body;
  };
  EXPECT_THAT(at_desk(taken_twice, "-5000"), StartsWith("200 "));
  EXPECT_THAT(at_desk(given_twice, "3000"), StartsWith("200 "));
  EXPECT_THAT(at_desk(taken_twice, "-5000"), HasSubstr("ALREADY_REVERSED"));
  EXPECT_THAT(at_desk(given_twice, "-3000"), HasSubstr("UNNAMED_REVERSAL"));
  EXPECT_EQ(count("public.visit_payments where patient_id = 1101 and follow_up is not null"), "4");
  EXPECT_EQ(figures(1101), settled);

  auto cash_up = cloud_->send(json_post(
      "/api/v1/query",
      fmt::format(R"({{"query":"insight","insight":{{"insight_query":"reconciliation","from_ms":{},"to_ms":{}}}}})",
                  from_ms, from_ms + 3'600'000),
      admin_token_));
  EXPECT_EQ(cash_up.status, 200) << cash_up.body;
  // The clinic's cash of the day besides: ₦5,000 taken for the visit, and a
  // planted ₦100 refund.
  EXPECT_THAT(cash_up.body,
              HasSubstr(R"("drawer":{"received":1300000,"refunded":810000,"expected":490000,"count":6})"));
}

// What a trigger of the schema does for a desk's write it does for a PC's
// push (enabled always), or another rule holds it on the sync road, or it is
// a desk's workflow alone: each trigger of the tables a PC pushes that does
// not fire there is named here by its function, with the reason. A rule of
// the sync road named as holding one is there and fires on it.
struct OffTheSyncRoad {
  std::string_view function;
  std::string_view held_by;  // the trigger that keeps the rule on the sync road, or none
  std::string_view reason;
};
constexpr OffTheSyncRoad kOffTheSyncRoad[] = {
    {"enforce_visit_payment_immutability", "visit_payments_kept_on_the_sync_road", "a payment's money and meaning"},
    {"visit_payments_debit_fixed", "visit_payments_kept_on_the_sync_road", "a payment's wallet and debit"},
    {"visit_payments_follow_up_kept", "visit_payments_kept_on_the_sync_road",
     "whether a payment stands apart: on a PC's push it never changes; a PC keeps apart only a new row"},
    {"enforce_visit_payment_receiver", "visit_payments_kept_on_the_sync_road",
     "who took the money; a new row names the signed-in member, whom a push has not: the PC names who took it"},
    {"billing_ledger_immutability", "billing_ledger_kept_on_the_sync_road", "a ledger entry's money and meaning"},
    {"external_department_charges_fixed", "external_department_charges_kept_on_the_sync_road",
     "a department charge's money and meaning"},
    {"write_offs_rules", "write_offs_approved_on_the_sync_road",
     "the approval threshold; what a new write-off may take off a visit, and a reinstatement once, are a desk's "
     "checks where it writes the row, and at two sites a visit settled or a write-off put back once is judged by "
     "zizo_done_elsewhere"},
    {"patients_money_guard", "patients_kept_on_the_sync_road",
     "a visit's bill; its paid and written-off figures the sync works out again from the rows it wrote "
     "(zizo_sync_money_follows)"},
    {"enforce_patient_payment_receiver", "patients_kept_on_the_sync_road", "who took a visit's money"},
    {"expire_report_links_on_phone_change", "patients_kept_on_the_sync_road",
     "a visit's report links end when its phone changes"},
    {"zizo_clinic_references_of_<table>", "",
     "what a member's rows name, checked from the list of references, one function per table made at each start: "
     "the push checks the same lines in each table's own statement (libs/zizo-server/src/sync/references.cpp, "
     "public.zizo_reference_faults), and in replica mode a PC takes the cloud's own rows"},
    {"refuse_other_clinics_reference", "",
     "a reference to another clinic's row: the push checks every reference the catalogue describes, as a set "
     "(zizo_clinic_references, libs/zizo-server/src/sync/references.cpp)"},
    {"messaging_consents_subject_same_clinic", "", "as refuse_other_clinics_reference: the push's reference check"},
    {"visit_payments_rules", "",
     "a desk's new payment against what its visit owes, checked where the desk writes it; at two sites a visit "
     "settled, a payment taken back and a debit paying a tender once are judged by zizo_done_elsewhere"},
    {"billing_ledger_reversal_rules", "",
     "a desk's new reversal, checked where the desk writes it; at two sites an entry reversed once "
     "(zizo_done_elsewhere)"},
    {"external_department_charges_rules", "",
     "a desk's new charge and the debit it takes, where the desk writes it; on the sync road "
     "charge_names_its_debit (always) and the reference check name its debit"},
    {"commission_payouts_to_known_referrer", "",
     "a desk's new payout to a referrer it knows; the push's reference check holds its referrer to the clinic's"},
    {"commission_payouts_reversed_once", "", "at two sites a payout is given back once (zizo_done_elsewhere)"},
    {"receipt_prints_payment_stands", "",
     "at two sites a print of a payment taken back goes with it (zizo_done_elsewhere)"},
    {"billing_accounts_close_guard", "",
     "a desk's close at the balance it reads; at two sites a close is judged by zizo_done_elsewhere, and money that "
     "moved on a wallet closed elsewhere stands, the close giving way (zizo_sync_reopen_closed_wallets)"},
    {"billing_ledger_open_guard", "", "as billing_accounts_close_guard: money that moved on a closed wallet stands"},
    {"billing_accounts_delete_guard", "",
     "no desk deletes a wallet (no policy lets it); a wallet goes with its owner's visit, as at the PC that "
     "deleted the visit"},
    {"billing_accounts_money_guard", "",
     "a wallet's balance the sync works out again from its ledger (zizo_sync_money_follows); its credit limit a "
     "PC's desk sets through set_wallet_credit_limit, and the row carries it"},
    {"billing_ledger_moves_balance", "", "a figure: the sync works the balance out again from the ledger's rows"},
    {"visit_money_caches_follow", "", "figures: the sync works them out again from the rows it wrote"},
    {"patient_profiles_debt_guard", "", "a figure: the sync works a person's debt out again from their visits"},
    {"person_debt_follows_visits", "", "a figure: the sync works a person's debt out again from their visits"},
    {"person_debt_follows_new_visits", "", "a figure: the sync works a person's debt out again from their visits"},
    {"patients_commission_version", "",
     "counts a desk's changes of a commission; a synced visit carries its site's count, which zizo_done_elsewhere "
     "judges against the cloud's"},
    {"billing_accounts_close_version", "",
     "counts a desk's closes; a synced wallet carries its site's count, which zizo_done_elsewhere judges"},
    {"organizations_creator_guard", "",
     "who made the clinic, stamped by its sign-up at the cloud; no right follows from it, and the push's reference "
     "check holds it to a member of the clinic"},
    {"identity_uuid_fill", "",
     "fills a new row's uuid a desk leaves out; a synced row carries the uuid its site gave it, and the push "
     "writes over a stored row only under the same uuid"},
    {"patient_uuid_fill", "",
     "fills a copy of a visit's uuid a desk leaves out; the push's reference check holds a copy to its row"},
    {"patients_fk_uuid_fill", "zz_visits_copies_after_insert",
     "a visit's copies of its person (uuid, MRN), which on the sync road one statement sets from the persons of "
     "every row it wrote"},
    {"patients_mrn_fill", "zz_visits_copies_after_insert",
     "a visit's copy of its person's MRN, set on the sync road with its other copies, per statement"},
    {"billing_owner_uuid_fill", "zz_wallet_copies_after_insert",
     "a wallet's copy of its owner's uuid, which on the sync road one statement sets from the owners of every "
     "wallet it wrote"},
    {"patient_profiles_mrn_fill", "",
     "numbering: a desk's new person takes the next MRN; a synced person carries the one its PC took from its "
     "blocks"},
    {"sync_touch_updated_at", "", "stamps a desk's change with the time; a synced row carries its site's stamp"},
    {"update_updated_at_column", "", "stamps a desk's change with the time; a synced row carries its site's stamp"},
    {"sync_record_tombstone", "",
     "records a desk's deletion (sync_tombstones); the sync's deletions travel in its own change log"},
    {"whatsapp_on_appointment", "", "queues a WhatsApp notice of a desk's act where it acted; a push is no new act"},
    {"whatsapp_on_ledger_entry", "", "queues a WhatsApp notice of a desk's act where it acted; a push is no new act"},
    {"whatsapp_on_payment", "", "queues a WhatsApp notice of a desk's act where it acted; a push is no new act"},
    {"whatsapp_on_request", "", "queues a WhatsApp notice of a desk's act where it acted; a push is no new act"},
    {"whatsapp_on_test_released", "", "queues a WhatsApp notice of a desk's act where it acted; a push is no new act"},
};

class SyncRoadCatalogue : public SharedDatabase {};

TEST_F(SyncRoadCatalogue, EveryTriggerAndCheckOfAPushedTableHoldsOnTheSyncRoadOrIsNamedWithItsReason) {
  migrate_as_a_copy_did();
  if (HasFatalFailure()) return;
  const auto tables = "array(select to_regclass(t) from unnest(" + pushed_tables() + ") t)";
  // The foreign keys' own triggers are the database's: what they hold the
  // push's reference check holds (sync_clinic_rows_pgtest.cpp reads them).
  auto off =
      run("select p.proname::text, t.tgrelid::regclass::text || '.' || t.tgname from pg_trigger t"
          " join pg_proc p on p.oid = t.tgfoid"
          " where not t.tgisinternal and t.tgenabled <> 'A' and t.tgrelid = any(" +
          tables + ") order by 1, 2");
  std::map<std::string, std::string> listed;
  for (const auto& entry : kOffTheSyncRoad) {
    EXPECT_FALSE(entry.reason.empty()) << entry.function;
    listed.emplace(entry.function, entry.held_by);
  }
  std::set<std::string> seen;
  for (auto row : off) {
    std::string function(row.text(0));
    // The reference checks are made per table from the list of references.
    if (function.starts_with("zizo_clinic_references_of_")) function = "zizo_clinic_references_of_<table>";
    EXPECT_TRUE(listed.contains(function))
        << row.text(1) << " (" << function << ") does not fire on the sync road and is named nowhere here";
    seen.insert(function);
  }
  for (const auto& [function, held_by] : listed) {
    EXPECT_TRUE(seen.contains(function)) << function << " is named here but no trigger of a pushed table calls it "
                                         << "off the sync road any longer";
    if (held_by.empty()) continue;
    EXPECT_EQ(value("select count(*) from pg_trigger where tgname = '" + held_by +
                    "' and tgenabled = 'A'"
                    " and tgrelid = any(" +
                    tables + ")"),
              "1")
        << held_by << ", which holds " << function << " on the sync road, does not fire there";
  }

  // A check holds on every road alike when every function it calls gives
  // the same for the same row, whoever writes it (immutable).
  auto calls =
      run("select c.conrelid::regclass || '.' || c.conname, p.proname::text, p.provolatile = 'i'"
          " from pg_constraint c"
          " join pg_depend d on d.classid = 'pg_constraint'::regclass and d.objid = c.oid"
          "  and d.refclassid = 'pg_proc'::regclass"
          " join pg_proc p on p.oid = d.refobjid"
          " where c.contype = 'c' and c.conrelid = any(" +
          tables + ")");
  for (auto call : calls)
    EXPECT_TRUE(call.boolean(2).value_or(false))
        << call.text(0) << " calls " << call.text(1) << ", which may answer otherwise on another road";
  EXPECT_GE(calls.rows(), 40);
}

}  // namespace
}  // namespace zizo::cloud::test
