// The money and access rules of a clinic hold on the gateway's roads too: a
// receptionist's token sends each statement that the desk would refuse
// through /rest/v1 and /rest/v1/rpc, on the real server over a database as
// the program migrates it, and each is refused and changes nothing. The same
// roads still take what the rules allow.

#include "gateway_server.hpp"

#include "zizo/api/json/document.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zizo::server::rest {
namespace {

using namespace test_support;
namespace sdb = server::db;

GatewayDb& money_db() {
  static std::unique_ptr<GatewayDb> db = GatewayDb::made("gateway_money", "select 1");
  return *db;
}

// One clinic's money as the desk left it, planted by the database's owner:
// a visit written off, one paid in full, one owing with its pending
// commission, a wallet, a referring doctor, and a person of another clinic.
struct MoneyClinic {
  GatewayDb& db = money_db();
  std::string org = db.value(
      "insert into public.organizations (name, slug, write_off_approval_threshold)"
      " values ('Hope Lab', 'hope-' || gen_random_uuid(), 100) returning id");
  std::string other = db.clinic("Elsewhere");
  std::string reception = db.member(org);
  std::string admin = db.member(org, "admin");
  std::string written_off = visit("5000", "0", "unpaid", "5000");
  std::string paid = visit("5000", "5000", "paid", "0");
  std::string owing = visit("5000", "0", "unpaid", "0");
  std::string payment = db.value(
      "insert into public.visit_payments (id, organization_id, patient_id, amount, method, received_at, stage)"
      " values (gen_random_uuid(), $1, $2::bigint, 5000, 'cash', now(), 'registration') returning id",
      sdb::uuid(org), paid);
  std::string wallet = db.value(
      "insert into public.billing_accounts (id, organization_id, name, owner_patient_id, balance, type)"
      " values (gen_random_uuid(), $1, 'Obi family', $2::bigint, 0, 'family') returning id",
      sdb::uuid(org), owing);
  std::string doctor =
      db.value("insert into public.referring_doctors (organization_id, name) values ($1, 'Dr Ade') returning id",
               sdb::uuid(org));
  std::string their_person = db.value(
      "insert into public.patient_profiles (id, organization_id, first_name, surname, mrn)"
      " values ((select coalesce(max(id), 90000000) + 1 from public.patient_profiles), $1, 'Bo', 'Eze',"
      " gen_random_uuid())"
      " returning id",
      sdb::uuid(other));

  // Visits are numbered from 1 and people of the other clinic from 90000001,
  // so the consent's subject names that person and nothing of this clinic.
  MoneyClinic() {
    auto written = db.sql(
        "insert into public.write_offs (id, organization_id, patient_id, amount, category, reason, written_off_at)"
        " values (gen_random_uuid(), $1, $2::bigint, 5000, 'hardship', 'cannot pay', now())",
        sdb::uuid(org), written_off);
    EXPECT_TRUE(written) << written.error().message;
    auto pending = db.sql(
        "update public.patients set commission_assigned = true, commission_status = 'pending' where id = $1::bigint",
        owing);
    EXPECT_TRUE(pending) << pending.error().message;
  }

  std::string visit(std::string_view net, std::string_view paid_amount, std::string_view status,
                    std::string_view written) {
    return db.value(
        "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
        " total_amount, net_amount, paid_amount, payment_status, written_off_amount)"
        " select n, $1, 'S-' || n, 'Ada', 'Obi', '30', 'F', '0803', $2::numeric, $2::numeric, $3::numeric, $4,"
        " $5::numeric from (select coalesce(max(id), 0) + 1 as n from public.patients) next returning id",
        sdb::uuid(org), std::string(net), std::string(paid_amount), std::string(status), std::string(written));
  }

  // Everything of the clinic's money and of who may see it, as one text.
  std::string money() {
    return db.value(
        "select concat_ws(' | ',"
        " (select string_agg(concat_ws(',', id, paid_amount, payment_status, payment_method, written_off_amount,"
        "                    net_amount, commission_status), ';' order by id)"
        "    from public.patients where organization_id = $1),"
        " (select string_agg(concat_ws(',', id, amount), ';' order by id) from public.visit_payments"
        "   where organization_id = $1),"
        " (select string_agg(concat_ws(',', id, amount), ';' order by id) from public.write_offs"
        "   where organization_id = $1),"
        " (select string_agg(concat_ws(',', id, balance, credit_limit), ';' order by id) from public.billing_accounts"
        "   where organization_id = $1),"
        " (select count(*) from public.billing_ledger_transactions where organization_id = $1),"
        " (select count(*) from public.commission_payouts where organization_id = $1),"
        " (select count(*) from public.messaging_consents where organization_id = $1),"
        " (select count(*) from public.patient_profiles where organization_id = $1),"
        " (select count(*) from public.organizations))",
        sdb::uuid(org));
  }

  std::string payment_row(const std::string& visit, std::string_view amount, std::string_view more = "") const {
    return fmt::format(R"({{"id":"{}","organization_id":"{}","patient_id":{},"amount":{},"method":"cash",)"
                       R"("received_at":"2026-03-01T10:00:00Z","stage":"collection"{}}})",
                       db.new_uuid(), org, visit, amount, more);
  }
  std::string write_off_row(const std::string& visit, std::string_view amount, std::string_view more = "") const {
    return fmt::format(R"({{"id":"{}","organization_id":"{}","patient_id":{},"amount":{},"category":"hardship",)"
                       R"("reason":"cannot pay","written_off_at":"2026-03-01T10:00:00Z"{}}})",
                       db.new_uuid(), org, visit, amount, more);
  }
  std::string ledger_row(std::string_view amount) const {
    return fmt::format(R"({{"id":"{}","organization_id":"{}","billing_account_id":"{}","type":"deposit",)"
                       R"("amount":{},"description":"Top-up"}})",
                       db.new_uuid(), org, wallet, amount);
  }
};

struct Refusal {
  std::string name;
  std::string method;
  std::string target;
  std::string body;
  unsigned status;
  std::string code;
  std::string message;  // how the message begins
};

TEST(MoneyRules, EveryRoadOfAClinicMemberMeetsThem) {
  GatewayServer server(money_db());
  MoneyClinic c;
  const auto reception = bearer(user_token(c.reception));
  const Refusal cases[] = {
      {"a payment on a visit written off", "POST", "/rest/v1/visit_payments", c.payment_row(c.written_off, "5000"), 400,
       "P0001", "OVERPAYMENT:"},
      {"a write-off of a visit paid in full", "POST", "/rest/v1/write_offs",
       c.write_off_row(c.paid, "3000", R"(,"approved_by_profile_id":")" + c.admin + "\""), 400, "P0001",
       "OVER_WRITE_OFF:"},
      {"a reversal that reverses nothing", "POST", "/rest/v1/rpc/apply_visit_payments",
       R"({"p_payments":[)" + c.payment_row(c.paid, "-5000") + "]}", 400, "P0001", "UNNAMED_REVERSAL"},
      {"a reinstatement that reinstates nothing", "POST", "/rest/v1/rpc/apply_write_off",
       R"({"p_rows":[)" + c.write_off_row(c.written_off, "-5000") + "]}", 400, "P0001", "UNNAMED_REINSTATEMENT"},
      {"a registration whose tender is more than its bill", "POST", "/rest/v1/rpc/register_patient_with_wallet",
       fmt::format(R"({{"p_profile":null,"p_patient":{{"id":99000001,"organization_id":"{0}","slip_number":"R-1",)"
                   R"("first_name":"Ada","surname":"Obi","age":"30","sex":"F","phone":"0803","total_amount":5000,)"
                   R"("net_amount":5000,"paid_amount":5000,"payment_status":"paid","payment_method":"cash"}},)"
                   R"("p_tests":null,"p_ledger":null,"p_payments":[{{"id":"{1}","organization_id":"{0}",)"
                   R"("patient_id":99000001,"amount":10000,"method":"cash","received_at":"2026-03-01T10:00:00Z",)"
                   R"("stage":"registration"}}],"p_discounts":null}})",
                   c.org, c.db.new_uuid()),
       400, "P0001", "OVERPAYMENT:"},
      {"a visit marked paid with no payment", "PATCH", "/rest/v1/patients?id=eq." + c.owing,
       R"({"paid_amount":5000,"payment_status":"paid"})", 400, "P0001", "VISIT_MONEY_FROM_ROWS"},
      {"a visit's bill cut to nothing", "PATCH", "/rest/v1/patients?id=eq." + c.owing, R"({"net_amount":0})", 400,
       "P0001", "VISIT_BILL_FIXED"},
      {"a write-off over the threshold with no approver", "POST", "/rest/v1/write_offs",
       c.write_off_row(c.owing, "1000"), 400, "P0001", "WRITE_OFF_NEEDS_APPROVAL"},
      {"the same through the write-off function", "POST", "/rest/v1/rpc/apply_write_off",
       R"({"p_rows":[)" + c.write_off_row(c.owing, "1000") + "]}", 400, "P0001", "WRITE_OFF_NEEDS_APPROVAL"},
      {"a write-off its writer approves", "POST", "/rest/v1/write_offs",
       c.write_off_row(c.owing, "1000", R"(,"approved_by_profile_id":")" + c.reception + "\""), 400, "P0001",
       "WRITE_OFF_NEEDS_APPROVAL"},
      {"a payout to nobody", "POST", "/rest/v1/rpc/record_commission_payout",
       fmt::format(R"({{"p_payout":{{"id":"{}","organization_id":"{}","referrer_type":"doctor",)"
                   R"("referrer_id":"ghost","referrer_name":"Ghost","amount":100,"entry_count":1,"method":"cash",)"
                   R"("paid_at":"2026-03-01T10:00:00Z","voucher_number":"PV-9"}},"p_patient_ids":[{}]}})",
                   c.db.new_uuid(), c.org, c.owing),
       400, "P0001", "UNKNOWN_REFERRER"},
      {"a balance set by hand", "PATCH", "/rest/v1/billing_accounts?id=eq." + c.wallet, R"({"balance":999999})", 400,
       "P0001", "WALLET_BALANCE_FROM_LEDGER"},
      {"a balance past the money range", "PATCH", "/rest/v1/billing_accounts?id=eq." + c.wallet, R"({"balance":1e17})",
       400, "P0001", "WALLET_BALANCE_FROM_LEDGER"},
      {"a credit limit set by hand", "PATCH", "/rest/v1/billing_accounts?id=eq." + c.wallet,
       R"({"credit_limit":5000000})", 400, "P0001", "WALLET_CREDIT_LIMIT"},
      {"a wallet opened with money in it", "POST", "/rest/v1/billing_accounts",
       fmt::format(R"({{"id":"{}","organization_id":"{}","name":"Rich","owner_patient_id":{},"balance":50000,)"
                   R"("type":"individual"}})",
                   c.db.new_uuid(), c.org, c.owing),
       400, "P0001", "WALLET_BALANCE_FROM_LEDGER"},
      {"a negative debit", "POST", "/rest/v1/rpc/debit_wallet",
       fmt::format(R"({{"p_account_id":"{}","p_amount":-50000,"p_at":"2026-03-01T10:00:00Z",)"
                   R"("p_name_in_refusal":false}})",
                   c.wallet),
       400, "P0001", "INVALID_DEBIT_AMOUNT"},
      {"a deposit whose ledger carries more", "POST", "/rest/v1/rpc/deposit_to_wallet",
       fmt::format(R"({{"p_account":{{"id":"{}","amount":1}},"p_ledger":{}}})", c.wallet, c.ledger_row("1000000")), 400,
       "P0001", "LEDGER_MISMATCH"},
      {"a debit past the credit limit, straight into the ledger", "POST", "/rest/v1/billing_ledger_transactions",
       c.ledger_row("-1"), 400, "P0001", "INSUFFICIENT_FUNDS:"},
      {"a clinic made by a member", "POST", "/rest/v1/organizations", R"({"name":"Mine","slug":"mine"})", 403, "42501",
       "new row violates row-level security policy"},
      {"a consent naming another clinic's person", "POST", "/rest/v1/messaging_consents",
       fmt::format(R"({{"id":"{}","organization_id":"{}","phone":"2348031234567","category":"service",)"
                   R"("status":"granted","subject_type":"patient","subject_id":"{}","wording_version":"service-v2",)"
                   R"("channel":"staff","recorded_at":"2026-03-01T10:00:00Z"}})",
                   c.db.new_uuid(), c.org, c.their_person),
       409, "23503", "OTHER_CLINICS_ROW"},
      {"whether another clinic is an unfinished sign-up", "POST", "/rest/v1/rpc/organization_unfinished",
       fmt::format(R"({{"p_org":"{}"}})", c.other), 404, "PGRST202", "Could not find the function"},
      {"whether another clinic's messaging is on", "POST", "/rest/v1/rpc/whatsapp_enabled",
       fmt::format(R"({{"p_org":"{}","p_setting":"reportReady"}})", c.other), 404, "PGRST202",
       "Could not find the function"},
  };
  const auto before = c.money();
  for (const auto& r : cases) {
    auto answer = server.send(r.method, r.target, r.body, reception);
    EXPECT_EQ(answer.status, r.status) << r.name << ": " << answer.body;
    EXPECT_EQ(text_member(answer.body, "code"), r.code) << r.name << ": " << answer.body;
    EXPECT_TRUE(text_member(answer.body, "message").starts_with(r.message)) << r.name << ": " << answer.body;
    EXPECT_EQ(c.money(), before) << r.name << " changed something";
  }
}

// What the rules allow still goes through the same roads, and the caches and
// the balance follow the rows.
TEST(MoneyRules, WhatTheRulesAllowGoesThroughAndTheCachesFollow) {
  GatewayServer server(money_db());
  MoneyClinic c;
  const auto reception = bearer(user_token(c.reception));
  struct Allowed {
    std::string name;
    std::string method;
    std::string target;
    std::string body;
    unsigned status;
  };
  const Allowed steps[] = {
      {"a part payment", "POST", "/rest/v1/visit_payments", c.payment_row(c.owing, "1000"), 201},
      {"a write-off under the threshold", "POST", "/rest/v1/write_offs", c.write_off_row(c.owing, "50"), 201},
      {"a write-off a colleague approves", "POST", "/rest/v1/rpc/apply_write_off",
       R"({"p_rows":[)" + c.write_off_row(c.owing, "450", R"(,"approved_by_profile_id":")" + c.admin + "\"") + "]}",
       200},
      {"the reversal of a named payment", "POST", "/rest/v1/rpc/apply_visit_payments",
       R"({"p_payments":[)" + c.payment_row(c.paid, "-5000", R"(,"reverses_id":")" + c.payment + "\"") + "]}", 200},
      {"a deposit with its ledger entry", "POST", "/rest/v1/rpc/deposit_to_wallet",
       fmt::format(R"({{"p_account":{{"id":"{}","amount":250}},"p_ledger":{}}})", c.wallet, c.ledger_row("250")), 200},
      {"an entry straight into the ledger", "POST", "/rest/v1/billing_ledger_transactions", c.ledger_row("-50"), 201},
      {"a payout to the clinic's doctor", "POST", "/rest/v1/rpc/record_commission_payout",
       fmt::format(R"({{"p_payout":{{"id":"{}","organization_id":"{}","referrer_type":"doctor",)"
                   R"("referrer_id":"{}","referrer_name":"Dr Ade","amount":100,"entry_count":1,"method":"cash",)"
                   R"("paid_at":"2026-03-01T10:00:00Z","voucher_number":"PV-1"}},"p_patient_ids":[{}]}})",
                   c.db.new_uuid(), c.org, c.doctor, c.owing),
       200},
  };
  for (const auto& s : steps) {
    auto answer = server.send(s.method, s.target, s.body, reception);
    EXPECT_EQ(answer.status, s.status) << s.name << ": " << answer.body;
  }
  EXPECT_EQ(c.db.value("select concat_ws(',', paid_amount, payment_status, payment_method, written_off_amount,"
                       " commission_status) from public.patients where id = $1::bigint",
                       c.owing),
            "1000,partial,cash,500.00,paid");
  EXPECT_EQ(c.db.value("select concat_ws(',', paid_amount, payment_status) from public.patients where id = $1::bigint",
                       c.paid),
            "0.00,unpaid");
  EXPECT_EQ(c.db.value("select balance || ',' || (select sum(amount) from public.billing_ledger_transactions"
                       " where billing_account_id = $1) from public.billing_accounts where id = $1",
                       sdb::uuid(c.wallet)),
            "200,200");
}

// The service role is trusted with balances and caches, but not with money
// the readers cannot carry.
TEST(MoneyRules, NoRoadWritesMoneyPastWhatTheReadersCarry) {
  GatewayServer server(money_db());
  MoneyClinic c;
  auto answer = server.send("PATCH", "/rest/v1/billing_accounts?id=eq." + c.wallet, R"({"balance":1e17})",
                            bearer(token({{"role", "service_role"}})));
  EXPECT_EQ(answer.status, 400) << answer.body;
  EXPECT_EQ(text_member(answer.body, "code"), "23514") << answer.body;
  EXPECT_EQ(c.db.value("select balance from public.billing_accounts where id = $1", sdb::uuid(c.wallet)), "0");
}

}  // namespace
}  // namespace zizo::server::rest
