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

// A database apart from the shared gateway one, with no test objects, since `select 1` makes
// nothing. It is made once for the process, and each test plants a MoneyClinic of its own in it,
// so ids and counts must not assume an empty database.
GatewayDb& money_db() {
  static std::unique_ptr<GatewayDb> db = GatewayDb::made("gateway_money", "select 1");
  return *db;
}

// One clinic's money as the desk left it, planted by the database's owner:
// a visit written off, one paid in full, one owing with its pending
// commission, a wallet, a referring doctor, and a person of another clinic.
struct MoneyClinic {
  // Members are initialised in the order they are declared, and each one runs its SQL at that
  // point. Later ones use the ids of earlier ones, such as `purse` in `entry`, so moving a member
  // up can leave it reading an id that is not there yet.
  GatewayDb& db = money_db();
  // The threshold of 100 is what the write-off cases turn on: 50 needs no approver, while 450 and
  // 1000 do. The random slug lets several clinics live in the one database.
  std::string org = db.value(
      "insert into public.organizations (name, slug, write_off_approval_threshold)"
      " values ('Hope Lab', 'hope-' || gen_random_uuid(), 100) returning id");
  std::string other = db.clinic("Elsewhere");
  std::string reception = db.member(org);
  // The admin approves what the receptionist writes off, and sends the one delete further down.
  std::string admin = db.member(org, "admin");
  // Billed 5000 and written off 5000, so nothing is owing and a payment of any size is too much.
  // The write-off row behind the figure is added in the constructor.
  std::string written_off = visit("5000", "0", "unpaid", "5000");
  // Its 5000 paid is backed by the `payment` row below, which a later test reverses by name.
  std::string paid = visit("5000", "5000", "paid", "0");
  // The visit most cases work on: 5000 billed, nothing paid and nothing written off.
  std::string owing = visit("5000", "0", "unpaid", "0");
  std::string payment = db.value(
      "insert into public.visit_payments (id, organization_id, patient_id, amount, method, received_at, stage)"
      " values (gen_random_uuid(), $1, $2::bigint, 5000, 'cash', now(), 'registration') returning id",
      sdb::uuid(org), paid);
  // Starts at 0 with no credit limit given, so a ledger entry of -1 is already more than it can
  // bear.
  std::string wallet = db.value(
      "insert into public.billing_accounts (id, organization_id, name, owner_patient_id, balance, type)"
      " values (gen_random_uuid(), $1, 'Obi family', $2::bigint, 0, 'family') returning id",
      sdb::uuid(org), owing);
  // The referrer a payout may name. A payout to the id `ghost`, which no doctor has, is refused.
  std::string doctor =
      db.value("insert into public.referring_doctors (organization_id, name) values ($1, 'Dr Ade') returning id",
               sdb::uuid(org));
  // A payout to the doctor, given back once.
  std::string payout = db.value(
      "insert into public.commission_payouts (id, organization_id, referrer_type, referrer_id, referrer_name, amount,"
      " entry_count, method, paid_at, voucher_number) values (gen_random_uuid(), $1, 'doctor', $2, 'Dr Ade', 100, 1,"
      " 'cash', now(), 'PV-BACK') returning id",
      sdb::uuid(org), doctor);
  // The give-back is a payout of its own, with the amount negated and `reverses_id` naming the
  // first. With this pair in place, one more reversal of the same payout must be refused.
  std::string payout_back = db.value(
      "insert into public.commission_payouts (id, organization_id, referrer_type, referrer_id, referrer_name, amount,"
      " entry_count, method, paid_at, voucher_number, reverses_id) values (gen_random_uuid(), $1, 'doctor', $2,"
      " 'Dr Ade', -100, 1, 'cash', now(), 'PV-BACK-R', $3) returning id",
      sdb::uuid(org), doctor, sdb::uuid(payout));
  // A visit paid in part from a purse, with the purse's debits: the one its
  // tender names, one given back, and one a department charge took.
  std::string by_wallet = visit("5000", "2000", "partial", "0");
  // Has money in it, unlike `wallet`, so a refused charge or tender on it is refused for its
  // missing debit and not for lack of funds.
  std::string purse = db.value(
      "insert into public.billing_accounts (id, organization_id, name, owner_patient_id, balance, type)"
      " values (gen_random_uuid(), $1, 'Eze purse', $2::bigint, 10000, 'family') returning id",
      sdb::uuid(org), by_wallet);
  // The debit and the tender below belong together: -2000 in the ledger, 2000 on the visit, and
  // the tender's `ledger_transaction_id` naming this entry. It must exist before the tender can
  // name it.
  std::string debit = entry("-2000", "charge", "S-debit", by_wallet);
  std::string tender = db.value(
      "insert into public.visit_payments (id, organization_id, patient_id, amount, method, billing_account_id,"
      " ledger_transaction_id, received_at, stage)"
      " values (gen_random_uuid(), $1, $2::bigint, 2000, 'wallet', $3, $4, now(), 'registration') returning id",
      sdb::uuid(org), by_wallet, sdb::uuid(purse), sdb::uuid(debit));
  std::string reversed_debit = entry("-1000", "charge", "S-back", owing);
  // A reversal names the entry it gives back through `reference_id`, which holds that entry's id;
  // on a charge entry the same column holds a receipt number. The pair -1000 and 1000 leaves no
  // debit that a tender could still use.
  std::string reversal = entry("1000", "reversal", reversed_debit, owing);
  // A department charge names no ledger entry. What ties it to its debit is the receipt number,
  // here PH-1, and the amount: -1000 in the ledger for a charge of 1000.
  std::string charge_debit = entry("-1000", "charge", "PH-1", by_wallet);
  std::string wallet_charge = charge(by_wallet, "1000", "wallet", "PH-1");
  // Paid in cash, so it has neither a wallet nor a debit. One case tries to turn it into a wallet
  // charge afterwards.
  std::string cash_charge = charge(owing, "500", "cash", "PH-2");
  // A charge given back at the desk: its debit reversed.
  std::string refunded_debit = entry("-500", "charge", "PH-5", owing);
  std::string refunded_charge = charge(owing, "500", "wallet", "PH-5");
  // With the debit given back, receipt PH-5 has a charge but no debit left for a new one. Charging
  // it again needs a fresh debit, which one test leaves out and another sends.
  std::string refund = entry("500", "reversal", refunded_debit, owing);
  // A debit written bare and given back, beside a charge that took a debit
  // of the same receipt and amount.
  std::string bare_debit = entry("-600", "charge", "PH-6", owing);
  // PH-6 ends with two debits of 600, one reversal and one charge. The reversal cancels the bare
  // debit and the charge takes the other, so nothing is left for a second charge. Counting two
  // debits against one charge, without the reversal, would wrongly leave one free.
  std::string bare_refund = entry("600", "reversal", bare_debit, owing);
  std::string taken_debit = entry("-600", "charge", "PH-6", owing);
  std::string taken_charge = charge(owing, "600", "wallet", "PH-6");
  // Ids of these people start at 90000001, far from the visit ids and from the ranges that the
  // tests' own people use.
  std::string their_person = db.value(
      "insert into public.patient_profiles (id, organization_id, first_name, surname, mrn)"
      " values ((select coalesce(max(id), 90000000) + 1 from public.patient_profiles), $1, 'Bo', 'Eze',"
      " gen_random_uuid())"
      " returning id",
      sdb::uuid(other));

  // Visits are numbered from 1 and people of the other clinic from 90000001,
  // so the consent's subject names that person and nothing of this clinic.
  MoneyClinic() {
    // The visit was planted with its written-off figure already set; this is the row that accounts
    // for it.
    auto written = db.sql(
        "insert into public.write_offs (id, organization_id, patient_id, amount, category, reason, written_off_at)"
        " values (gen_random_uuid(), $1, $2::bigint, 5000, 'hardship', 'cannot pay', now())",
        sdb::uuid(org), written_off);
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return from the function and do
    // not compile in a constructor.
    EXPECT_TRUE(written) << written.error().message;
    // A pending commission is what the payout cases settle; after the allowed payout this status
    // reads `paid`.
    auto pending = db.sql(
        "update public.patients set commission_assigned = true, commission_status = 'pending' where id = $1::bigint",
        owing);
    EXPECT_TRUE(pending) << pending.error().message;
  }

  // Plants a visit whose total and net are both `net`, and returns its id. For example,
  // visit("5000", "2000", "partial", "0") is a bill of 5000 with 2000 paid and 3000 owing. The
  // paid and written-off figures are stored as given, so the caller has to plant the rows that
  // back them.
  std::string visit(std::string_view net, std::string_view paid_amount, std::string_view status,
                    std::string_view written) {
    return db.value(
        "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
        " total_amount, net_amount, paid_amount, payment_status, written_off_amount)"
        " select n, $1, 'S-' || n, 'Ada', 'Obi', '30', 'F', '0803', $2::numeric, $2::numeric, $3::numeric, $4,"
        " $5::numeric from (select coalesce(max(id), 0) + 1 as n from public.patients) next returning id",
        sdb::uuid(org), std::string(net), std::string(paid_amount), std::string(status), std::string(written));
  }

  // A person of the clinic with an MRN of their own; returns their id.
  std::string person() {
    // Takes the next id between 80000001 and 89999999. The bounds keep the people of other
    // clinics, numbered from 90000001, from pushing the sequence out of its range.
    return db.value(
        "insert into public.patient_profiles (id, organization_id, first_name, surname, mrn)"
        " select n, $1, 'Ada', 'Obi', gen_random_uuid()"
        " from (select coalesce(max(id), 80000000) + 1 as n from public.patient_profiles"
        "        where id between 80000001 and 89999999) next returning id",
        sdb::uuid(org));
  }
  // A person's uuid and MRN as a visit copies them, "- -" for no one.
  std::string copies_of(const std::string& who) {
    // Gives the same shape as `copies`, uuid then MRN with a space between, so the two texts can
    // be compared directly. For "-" no query is run.
    return who == "-" ? std::string("- -")
                      : db.value("select uuid || ' ' || mrn from public.patient_profiles where id = $1::bigint", who);
  }
  // A visit's copies of its person's uuid and MRN, "-" for none.
  std::string copies(const std::string& visit) {
    return db.value(
        "select coalesce(patient_profile_uuid::text, '-') || ' ' || coalesce(mrn, '-')"
        " from public.patients where id = $1::bigint",
        visit);
  }

  // A ledger entry of the purse, planted as it stands; returns its id.
  std::string entry(std::string_view amount, std::string_view type, const std::string& reference,
                    const std::string& visit) {
    // The sign of the amount gives the direction: a debit is negative and a give-back positive, so
    // entry("-600", "charge", ...) takes 600 out. The entry belongs to `purse`, which must already
    // be set.
    return db.value(
        "insert into public.billing_ledger_transactions (id, organization_id, billing_account_id, patient_id, type,"
        " amount, description, reference_id) values (gen_random_uuid(), $1, $2, $3::bigint, $4, $5::numeric, 'x', $6)"
        " returning id",
        sdb::uuid(org), sdb::uuid(purse), visit, std::string(type), std::string(amount), reference);
  }
  // A department charge of the visit, from the purse when `method` is wallet.
  std::string charge(const std::string& visit, std::string_view amount, std::string_view method,
                     std::string_view receipt) {
    // The amount is positive here, unlike its ledger entry. For a method other than wallet the
    // case expression gives null, so a cash charge names no account although the purse is passed
    // in.
    return db.value(
        "insert into public.external_department_charges (id, organization_id, patient_id, billing_account_id,"
        " department, receipt_number, amount, payment_method)"
        " values (gen_random_uuid(), $1, $2::bigint, case when $3 = 'wallet' then $4::uuid end, 'pharmacy', $5,"
        " $6::numeric, $3) returning id",
        sdb::uuid(org), visit, std::string(method), sdb::uuid(purse), std::string(receipt), std::string(amount));
  }

  // Everything of the clinic's money and of who may see it, as one text.
  std::string money() {
    // Two calls give equal texts when nothing was changed in between, so one comparison covers
    // several tables. Rows are ordered by id, since without an order the same rows could come out
    // in another sequence. The count of organizations takes in the whole database, because a
    // clinic that a member managed to make would not carry this clinic's id.
    return db.value(
        "select concat_ws(' | ',"
        " (select string_agg(concat_ws(',', id, paid_amount, payment_status, payment_method, written_off_amount,"
        "                    net_amount, commission_status, patient_profile_id), ';' order by id)"
        "    from public.patients where organization_id = $1),"
        " (select string_agg(concat_ws(',', id, amount, billing_account_id, ledger_transaction_id), ';' order by id)"
        "    from public.visit_payments where organization_id = $1),"
        " (select string_agg(concat_ws(',', id, amount), ';' order by id) from public.write_offs"
        "   where organization_id = $1),"
        " (select string_agg(concat_ws(',', id, balance, credit_limit), ';' order by id) from public.billing_accounts"
        "   where organization_id = $1),"
        " (select string_agg(concat_ws(',', id, amount, type, reference_id, patient_id), ';' order by id)"
        "    from public.billing_ledger_transactions where organization_id = $1),"
        " (select string_agg(concat_ws(',', id, amount, payment_method, billing_account_id, receipt_number), ';'"
        "                    order by id)"
        "    from public.external_department_charges where organization_id = $1),"
        " (select count(*) from public.commission_payouts where organization_id = $1),"
        " (select count(*) from public.messaging_consents where organization_id = $1),"
        " (select string_agg(concat_ws(',', id, outstanding_balance), ';' order by id) from public.patient_profiles"
        "   where organization_id = $1),"
        " (select string_agg(concat_ws(',', id, performance_commission_type, performance_commission_value), ';'"
        "                    order by id)"
        "    from public.profiles where organization_id = $1),"
        " (select count(*) from public.organizations))",
        sdb::uuid(org));
  }

  // `more` goes in just before the closing brace and must start with a comma, as in
  // `,"reverses_id":"..."`. The amount is put in unquoted, so "0.005" or "-5000" reaches the
  // server as the JSON number it spells. A new id is drawn on each call, so two rows do not clash
  // on their key.
  std::string payment_row(const std::string& visit, std::string_view amount, std::string_view more = "") const {
    return fmt::format(R"({{"id":"{}","organization_id":"{}","patient_id":{},"amount":{},"method":"cash",)"
                       R"("received_at":"2026-03-01T10:00:00Z","stage":"collection"{}}})",
                       db.new_uuid(), org, visit, amount, more);
  }
  // `more` follows the same rule as in `payment_row`; the cases use it to name an approver.
  std::string write_off_row(const std::string& visit, std::string_view amount, std::string_view more = "") const {
    return fmt::format(R"({{"id":"{}","organization_id":"{}","patient_id":{},"amount":{},"category":"hardship",)"
                       R"("reason":"cannot pay","written_off_at":"2026-03-01T10:00:00Z"{}}})",
                       db.new_uuid(), org, visit, amount, more);
  }
  // A tender of `visit` from the purse, naming the ledger entry `debit`.
  std::string tender_row(const std::string& visit, std::string_view amount, const std::string& debit) const {
    // Names both the purse and a ledger entry, so whether the tender is taken depends on what
    // state that entry is in.
    return fmt::format(R"({{"id":"{}","organization_id":"{}","patient_id":{},"amount":{},"method":"wallet",)"
                       R"("billing_account_id":"{}","ledger_transaction_id":"{}","received_at":"2026-03-01T10:00:00Z",)"
                       R"("stage":"collection"}})",
                       db.new_uuid(), org, visit, amount, purse, debit);
  }
  // A reversal of the purse's entry `reversed`, straight into the ledger.
  std::string reversal_row(const std::string& reversed, std::string_view amount) const {
    // `reversed` is an entry's id and goes into `reference_id`, the way the planted reversals are
    // linked. The amount is positive for giving back a debit.
    return fmt::format(R"({{"id":"{}","organization_id":"{}","billing_account_id":"{}","type":"reversal",)"
                       R"("amount":{},"description":"Given back","reference_id":"{}"}})",
                       db.new_uuid(), org, purse, amount, reversed);
  }
  // A pharmacy charge of `visit` paid from `wallet`, and its ledger entry.
  std::string charge_row(const std::string& visit, const std::string& wallet, std::string_view amount,
                         std::string_view receipt) const {
    // Makes the charge alone. For a charge to be accepted, the caller also sends `charge_entry`
    // with the same visit, wallet, amount and receipt.
    return fmt::format(R"({{"id":"{}","organization_id":"{}","patient_id":{},"billing_account_id":"{}",)"
                       R"("department":"pharmacy","receipt_number":"{}","amount":{},"payment_method":"wallet",)"
                       R"("status":"paid","created_at":"2026-03-01T10:00:00Z"}})",
                       db.new_uuid(), org, visit, wallet, receipt, amount);
  }
  // A department charge of `visit` paid in cash.
  std::string cash_charge_row(const std::string& visit, std::string_view amount, std::string_view receipt) const {
    // Has no `billing_account_id`, so no debit is asked of it.
    return fmt::format(R"({{"id":"{}","organization_id":"{}","patient_id":{},"department":"pharmacy",)"
                       R"("receipt_number":"{}","amount":{},"payment_method":"cash","status":"paid"}})",
                       db.new_uuid(), org, visit, receipt, amount);
  }
  std::string charge_entry(const std::string& visit, const std::string& wallet, std::string_view amount,
                           std::string_view receipt) const {
    // The minus sign is in the template, so the caller passes the same positive amount as for the
    // charge: "30" gives a ledger amount of -30.
    return fmt::format(R"({{"id":"{}","organization_id":"{}","billing_account_id":"{}","patient_id":{},)"
                       R"("type":"charge","amount":-{},"description":"PHARMACY Bill","reference_id":"{}"}})",
                       db.new_uuid(), org, wallet, visit, amount, receipt);
  }
  // A visit of the clinic, not yet stored, billed `total` less `discount`.
  std::string visit_row(std::string_view total, std::string_view discount, std::string_view net) const {
    // The id is fixed, which works because the callers expect this row to be refused and so it is
    // not stored. `net` is passed separately and not worked out, so a case can send a bill that
    // does not add up.
    return fmt::format(R"({{"id":99000002,"organization_id":"{}","slip_number":"R-2","first_name":"Ada",)"
                       R"("surname":"Obi","age":"30","sex":"F","phone":"0803","total_amount":{},"discount_amount":{},)"
                       R"("net_amount":{}}})",
                       org, total, discount, net);
  }
  std::string ledger_row(std::string_view amount) const {
    // The type is `deposit` whatever the sign, so "-50" is an entry that takes 50 out of the
    // wallet. The entry goes to `wallet`, not to `purse`.
    return fmt::format(R"({{"id":"{}","organization_id":"{}","billing_account_id":"{}","type":"deposit",)"
                       R"("amount":{},"description":"Top-up"}})",
                       db.new_uuid(), org, wallet, amount);
  }
};

// One request and the answer it must get. `name` appears in the failure messages, since all cases
// share one loop.
struct Refusal {
  std::string name;
  std::string method;
  std::string target;
  std::string body;
  unsigned status;
  // The database's SQLSTATE passed on, P0001 for a rule's own exception, or PGRST202 where the
  // gateway offers no such function to the caller.
  std::string code;
  std::string message;  // how the message begins
};

TEST(MoneyRules, EveryRoadOfAClinicMemberMeetsThem) {
  // The server is built first and reads its catalogue then. The clinic adds rows and no tables or
  // functions, so the catalogue still fits.
  GatewayServer server(money_db());
  MoneyClinic c;
  const auto reception = bearer(user_token(c.reception));
  // Cases are chosen so that one rule decides. The written-off visit has 5000 - 5000 = 0 left, so
  // a payment of 5000 is too much; the paid one has nothing left to write off; the registration
  // tenders 10000 for a bill of 5000. Money must be whole hundredths, so 0.005, 0.004 and 100.001
  // are refused, and so are 0 and -0. Several rules are tried both as a plain row and through a
  // function, because a rule kept on one road alone could be walked around on the other.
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
      {"a wallet tender naming a debit given back", "POST", "/rest/v1/visit_payments",
       c.tender_row(c.owing, "1000", c.reversed_debit), 400, "P0001", "WALLET_TENDER_UNDEBITED"},
      {"a wallet tender naming a department charge's debit", "POST", "/rest/v1/visit_payments",
       c.tender_row(c.by_wallet, "1000", c.charge_debit), 400, "P0001", "WALLET_TENDER_UNDEBITED"},
      {"a tender's debit set free", "PATCH", "/rest/v1/visit_payments?id=eq." + c.tender,
       R"({"ledger_transaction_id":null})", 400, "P0001", "PAYMENT_IMMUTABLE"},
      {"a tender's wallet taken off it", "PATCH", "/rest/v1/visit_payments?id=eq." + c.tender,
       R"({"billing_account_id":null})", 400, "P0001", "PAYMENT_IMMUTABLE"},
      {"a debit moved to another visit", "PATCH", "/rest/v1/billing_ledger_transactions?id=eq." + c.debit,
       fmt::format(R"({{"patient_id":{}}})", c.owing), 400, "P0001", "LEDGER_IMMUTABLE"},
      {"a reversal hidden as a deposit", "PATCH", "/rest/v1/billing_ledger_transactions?id=eq." + c.reversal,
       R"({"type":"deposit"})", 400, "P0001", "LEDGER_IMMUTABLE"},
      {"a reversal pointed at nothing", "PATCH", "/rest/v1/billing_ledger_transactions?id=eq." + c.reversal,
       R"({"reference_id":"nothing"})", 400, "P0001", "LEDGER_IMMUTABLE"},
      {"a debit given back twice", "POST", "/rest/v1/billing_ledger_transactions",
       c.reversal_row(c.reversed_debit, "1000"), 400, "P0001", "LEDGER_ALREADY_REVERSED"},
      {"a debit given back while its visit stays paid by it", "POST", "/rest/v1/billing_ledger_transactions",
       c.reversal_row(c.debit, "2000"), 400, "P0001", "DEBIT_PAYS_A_VISIT"},
      {"a wallet charge as a list of one, with no debit", "POST", "/rest/v1/rpc/log_external_department_charge",
       R"({"p_charge":[)" + c.charge_row(c.owing, c.purse, "700", "PH-7") + R"(],"p_ledger":null})", 400, "P0001",
       "LEDGER_MISMATCH"},
      {"a wallet-paid charge posted as a row", "POST", "/rest/v1/external_department_charges",
       c.charge_row(c.owing, c.purse, "700", "PH-7"), 400, "P0001", "WALLET_CHARGE_UNDEBITED"},
      {"a cash charge turned into a wallet charge", "PATCH",
       "/rest/v1/external_department_charges?id=eq." + c.cash_charge,
       fmt::format(R"({{"payment_method":"wallet","billing_account_id":"{}"}})", c.purse), 400, "P0001",
       "CHARGE_IMMUTABLE"},
      {"a wallet charge whose only debit was given back", "POST", "/rest/v1/external_department_charges",
       c.charge_row(c.owing, c.purse, "1000", "S-back"), 400, "P0001", "WALLET_CHARGE_UNDEBITED"},
      {"a refunded charge again, with no debit of its own", "POST", "/rest/v1/external_department_charges",
       c.charge_row(c.owing, c.purse, "500", "PH-5"), 400, "P0001", "WALLET_CHARGE_UNDEBITED"},
      {"a second charge on one debit, a bare debit given back beside it", "POST",
       "/rest/v1/external_department_charges", c.charge_row(c.owing, c.purse, "600", "PH-6"), 400, "P0001",
       "WALLET_CHARGE_UNDEBITED"},
      {"the same in a list of two", "POST", "/rest/v1/rpc/log_external_department_charge",
       R"({"p_charge":[)" + c.charge_row(c.owing, c.purse, "1000", "S-back") + "," +
           c.cash_charge_row(c.owing, "300", "PH-8") + R"(],"p_ledger":null})",
       400, "P0001", "WALLET_CHARGE_UNDEBITED"},
      {"a ledger entry of half a kobo", "POST", "/rest/v1/billing_ledger_transactions", c.ledger_row("0.005"), 400,
       "P0001", "INVALID_LEDGER_AMOUNT"},
      {"a ledger entry of nothing", "POST", "/rest/v1/billing_ledger_transactions", c.ledger_row("-0"), 400, "P0001",
       "INVALID_LEDGER_AMOUNT"},
      {"a ledger entry of a ten-millionth", "POST", "/rest/v1/billing_ledger_transactions", c.ledger_row("1e-7"), 400,
       "P0001", "INVALID_LEDGER_AMOUNT"},
      {"a write-off of less than a kobo", "POST", "/rest/v1/write_offs", c.write_off_row(c.owing, "0.004"), 400,
       "P0001", "INVALID_WRITE_OFF_AMOUNT"},
      {"a write-off of nothing", "POST", "/rest/v1/write_offs", c.write_off_row(c.owing, "0"), 400, "P0001",
       "INVALID_WRITE_OFF_AMOUNT"},
      {"an approved write-off with a tenth of a kobo", "POST", "/rest/v1/rpc/apply_write_off",
       R"({"p_rows":[)" + c.write_off_row(c.owing, "100.001", R"(,"approved_by_profile_id":")" + c.admin + "\"") + "]}",
       400, "P0001", "INVALID_WRITE_OFF_AMOUNT"},
      {"a cash charge of half a kobo", "POST", "/rest/v1/external_department_charges",
       c.cash_charge_row(c.owing, "0.005", "PH-9"), 400, "P0001", "INVALID_CHARGE_AMOUNT"},
      {"a payment with a tenth of a kobo", "POST", "/rest/v1/visit_payments", c.payment_row(c.owing, "100.001"), 400,
       "P0001", "INVALID_PAYMENT_AMOUNT"},
      {"a payment of nothing", "POST", "/rest/v1/visit_payments", c.payment_row(c.owing, "0"), 400, "P0001",
       "INVALID_PAYMENT_AMOUNT"},
      {"a payment of half a kobo", "POST", "/rest/v1/rpc/apply_visit_payments",
       R"({"p_payments":[)" + c.payment_row(c.owing, "0.005") + "]}", 400, "P0001", "INVALID_PAYMENT_AMOUNT"},
      {"a visit billed in fractions of a kobo", "POST", "/rest/v1/patients", c.visit_row("100.005", "0.001", "0.004"),
       400, "P0001", "INVALID_VISIT_AMOUNT"},
      {"a visit whose total has half a kobo", "POST", "/rest/v1/patients", c.visit_row("100.005", "0", "100"), 400,
       "P0001", "INVALID_VISIT_AMOUNT"},
      {"a visit whose discount has a tenth of a kobo", "POST", "/rest/v1/patients", c.visit_row("100", "0.001", "100"),
       400, "P0001", "INVALID_VISIT_AMOUNT"},
      {"a visit owing less than a kobo", "POST", "/rest/v1/patients", c.visit_row("0", "0", "0.004"), 400, "P0001",
       "INVALID_VISIT_AMOUNT"},
      {"a registration owing less than a kobo", "POST", "/rest/v1/rpc/register_patient_with_wallet",
       R"({"p_profile":null,"p_patient":)" + c.visit_row("0", "0", "0.004") +
           R"(,"p_tests":null,"p_ledger":null,"p_payments":null,"p_discounts":null})",
       400, "P0001", "INVALID_VISIT_AMOUNT"},
      {"a payout given back twice", "POST", "/rest/v1/commission_payouts",
       fmt::format(R"({{"id":"{}","organization_id":"{}","referrer_type":"doctor","referrer_id":"{}",)"
                   R"("referrer_name":"Dr Ade","amount":-100,"entry_count":1,"method":"cash",)"
                   R"("paid_at":"2026-03-01T10:00:00Z","voucher_number":"PV-BACK-R2","reverses_id":"{}"}})",
                   c.db.new_uuid(), c.org, c.doctor, c.payout),
       400, "P0001", "PAYOUT_ALREADY_REVERSED"},
      {"a payment written apart from its visit", "POST", "/rest/v1/visit_payments",
       c.payment_row(c.owing, "100", R"(,"follow_up":"not mine")"), 400, "P0001", "PAYMENT_KEPT_APART"},
      {"a payment set apart by hand", "PATCH", "/rest/v1/visit_payments?id=eq." + c.payment,
       R"({"follow_up":"not mine"})", 400, "P0001", "PAYMENT_KEPT_APART"},
      {"a receipt print of a payment that exists nowhere", "POST", "/rest/v1/receipt_prints",
       fmt::format(R"({{"id":"{}","organization_id":"{}","visit_payment_id":"{}","receipt_number":"S-1/9",)"
                   R"("copy_number":1,"printed_at":"2026-03-01T10:00:00Z"}})",
                   c.db.new_uuid(), c.org, c.db.new_uuid()),
       400, "P0001", "PRINT_OF_NO_PAYMENT"},
      {"a member's own commission plan", "PATCH", "/rest/v1/profiles?id=eq." + c.reception,
       R"({"performance_commission_type":"percentage","performance_commission_value":100})", 403, "42501",
       "new row violates row-level security policy"},
  };
  // Taken once the rows are built and before the first request. As no case may change anything,
  // this one text serves for the whole loop.
  const auto before = c.money();
  for (const auto& r : cases) {
    // The same receptionist sends each request, so the refusals come from the rules and not from a
    // missing or bad token.
    auto answer = server.send(r.method, r.target, r.body, reception);
    // The statuses follow from the codes: 400 for P0001, 403 for 42501 from a known user, 409 for
    // 23503, and 404 for a function that cannot be found.
    EXPECT_EQ(answer.status, r.status) << r.name << ": " << answer.body;
    EXPECT_EQ(text_member(answer.body, "code"), r.code) << r.name << ": " << answer.body;
    // The start of the message is enough, as some rules add figures or names after their own word.
    EXPECT_TRUE(text_member(answer.body, "message").starts_with(r.message)) << r.name << ": " << answer.body;
    // Compared after each request and not once at the end, so the first failure names the case
    // that did the damage. Cases after it will then fail here too.
    EXPECT_EQ(c.money(), before) << r.name << " changed something";
  }
}

// What the rules allow still goes through the same roads, and the caches and
// the balance follow the rows.
TEST(MoneyRules, WhatTheRulesAllowGoesThroughAndTheCachesFollow) {
  // Here the steps build on one another, unlike the refusals: each one changes the clinic, and the
  // figures checked at the end are the sum of them all.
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
  // The visit id is settled before the request because the visit, its tender and its debit all
  // have to carry it. The gap of 1000 keeps it clear of the visits planted so far.
  const auto registered = c.db.value("select coalesce(max(id), 0) + 1000 from public.patients");
  // Drawn beforehand so that one request can hold both the ledger entry with this id and the
  // tender that names it.
  const auto debit = c.db.new_uuid();
  // The order counts for the wallet: it starts empty, so the deposit of 250 has to come before the
  // entries that take money out. A plain row answers 201, a function with a result 200, and a
  // function with nothing to return 204. The write-off of 450 is over the threshold of 100 and
  // passes because the admin approves it.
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
      {"a registration paid from the wallet, its tender naming its own debit", "POST",
       "/rest/v1/rpc/register_patient_with_wallet",
       fmt::format(R"({{"p_profile":null,"p_patient":{{"id":{1},"organization_id":"{0}","slip_number":"R-{1}",)"
                   R"("first_name":"Ada","surname":"Obi","age":"30","sex":"F","phone":"0803","total_amount":100,)"
                   R"("net_amount":100,"paid_amount":100,"payment_status":"paid","payment_method":"wallet",)"
                   R"("billing_account_id":"{2}"}},"p_tests":null,)"
                   R"("p_ledger":{{"id":"{3}","organization_id":"{0}","billing_account_id":"{2}","patient_id":{1},)"
                   R"("type":"charge","amount":-100,"description":"Diagnostics Charge","reference_id":"R-{1}"}},)"
                   R"("p_payments":[{{"id":"{4}","organization_id":"{0}","patient_id":{1},"amount":100,)"
                   R"("method":"wallet","billing_account_id":"{2}","ledger_transaction_id":"{3}",)"
                   R"("received_at":"2026-03-01T10:00:00Z","stage":"registration"}}],"p_discounts":null}})",
                   c.org, registered, c.wallet, debit, c.db.new_uuid()),
       204},
      {"a charge paid from the wallet", "POST", "/rest/v1/rpc/log_external_department_charge",
       R"({"p_charge":)" + c.charge_row(c.owing, c.wallet, "30", "PH-3") + R"(,"p_ledger":)" +
           c.charge_entry(c.owing, c.wallet, "30", "PH-3") + "}",
       204},
      {"a charge paid from the wallet, as a list of one", "POST", "/rest/v1/rpc/log_external_department_charge",
       R"({"p_charge":[)" + c.charge_row(c.owing, c.wallet, "20", "PH-4") + R"(],"p_ledger":)" +
           c.charge_entry(c.owing, c.wallet, "20", "PH-4") + "}",
       204},
      {"a refunded charge charged again with a debit of its own", "POST", "/rest/v1/rpc/log_external_department_charge",
       R"({"p_charge":)" + c.charge_row(c.owing, c.purse, "500", "PH-5") + R"(,"p_ledger":)" +
           c.charge_entry(c.owing, c.purse, "500", "PH-5") + "}",
       204},
  };
  const auto purse = [&] {
    // Read in whole hundredths, so 10000 comes back as 1000000 and two readings can be subtracted
    // as integers.
    return c.db.value("select round(balance * 100)::bigint from public.billing_accounts where id = $1",
                      sdb::uuid(c.purse));
  };
  // The starting balance is read and not assumed to be 10000, since the planted ledger entries may
  // have moved it.
  const auto purse_before = std::stoll(purse());
  for (const auto& s : steps) {
    auto answer = server.send(s.method, s.target, s.body, reception);
    // EXPECT lets the remaining steps run after a failure, but the totals below then go wrong as
    // well; the first failing step is the one to look at.
    EXPECT_EQ(answer.status, s.status) << s.name << ": " << answer.body;
  }
  // The one payment of 1000 leaves the visit partial, and the write-offs 50 + 450 make 500. The
  // payout turned its commission from pending to paid. None of these columns was sent by the
  // steps; they follow from the rows. The values are compared as text, so their scale counts:
  // 500.00 and not 500.
  EXPECT_EQ(c.db.value("select concat_ws(',', paid_amount, payment_status, payment_method, written_off_amount,"
                       " commission_status) from public.patients where id = $1::bigint",
                       c.owing),
            "1000,partial,cash,500.00,paid");
  // The payment of 5000 and its reversal of -5000 add up to nothing, so the visit goes back to
  // unpaid.
  EXPECT_EQ(c.db.value("select concat_ws(',', paid_amount, payment_status) from public.patients where id = $1::bigint",
                       c.paid),
            "0.00,unpaid");
  // The wallet's steps are 250 - 50 - 100 - 30 - 20 = 50: deposit, bare entry, registration and
  // two charges. The second figure is the sum of the ledger, so the stored balance has to agree
  // with its entries.
  EXPECT_EQ(c.db.value("select balance || ',' || (select sum(amount) from public.billing_ledger_transactions"
                       " where billing_account_id = $1) from public.billing_accounts where id = $1",
                       sdb::uuid(c.wallet)),
            "50,50");
  // The bill of 100 is met by the one tender of 100 from the wallet.
  EXPECT_EQ(c.db.value("select concat_ws(',', paid_amount, payment_status) from public.patients where id = $1::bigint",
                       registered),
            "100,paid");
  // PH-3 and PH-4, one sent as an object and the other as a list of one: both forms store exactly
  // one charge.
  EXPECT_EQ(c.db.value("select count(*) from public.external_department_charges where billing_account_id = $1",
                       sdb::uuid(c.wallet)),
            "2");
  // The refunded charge is taken again by exactly its amount.
  EXPECT_EQ(std::stoll(purse()), purse_before - 50000);
  // The refunded charge stays on record beside the new one with the same receipt.
  EXPECT_EQ(c.db.value("select count(*) from public.external_department_charges where receipt_number = 'PH-5'"
                       " and billing_account_id = $1",
                       sdb::uuid(c.purse)),
            "2");
}

// A visit's copies of its person's uuid and MRN are its person's, whatever a
// writer sends with them, and none when the visit is no one's.
TEST(MoneyRules, AVisitsCopiesNameItsOwnPerson) {
  GatewayServer server(money_db());
  MoneyClinic c;
  const auto reception = bearer(user_token(c.reception));
  // Both people belong to the receptionist's own clinic, so no clinic rule gets in the way and
  // what is tested is whose copies the visit ends up with.
  const auto mine = c.person();
  const auto other = c.person();
  // Worked out after the clinic has planted its visits, so the id is free, and known beforehand so
  // that the later steps can address the visit.
  const auto visit = c.db.value("select coalesce(max(id), 0) + 1 from public.patients");
  // `who`'s uuid and MRN as a visit's row members.
  auto claiming = [&](const std::string& who) {
    // Returns two JSON members without braces, so the text can be placed among others in a larger
    // object or wrapped in braces to stand alone.
    return c.db.value(
        "select format('\"patient_profile_uuid\":\"%s\",\"mrn\":\"%s\"', uuid, mrn)"
        " from public.patient_profiles where id = $1::bigint",
        who);
  };
  // The steps run on the same visit in turn. It is registered for `mine` while claiming the copies
  // of `other`, then sent those copies alone, and carries those of `mine` both times. Moved to
  // `other` with the copies of `mine`, it carries those of `other`. Set to no one, it carries
  // none, and sending copies alone does not bring them back.
  const struct {
    std::string name;
    std::string method;
    std::string target;
    std::string body;
    std::string carries;  // whose uuid and MRN the visit carries after the step
  } steps[] = {
      {"a visit registered for one person with another's copies", "POST", "/rest/v1/patients",
       fmt::format(R"({{"id":{},"organization_id":"{}","patient_profile_id":{},{},"slip_number":"S-{}",)"
                   R"("first_name":"Ada","surname":"Obi","age":"30","sex":"F","phone":"0803","total_amount":2000,)"
                   R"("net_amount":2000}})",
                   visit, c.org, mine, claiming(other), visit),
       mine},
      {"another's copies alone", "PATCH", "/rest/v1/patients?id=eq." + visit, "{" + claiming(other) + "}", mine},
      {"a move to one person with the copies of another", "PATCH", "/rest/v1/patients?id=eq." + visit,
       fmt::format(R"({{"patient_profile_id":{},{}}})", other, claiming(mine)), other},
      {"copies given to a visit of no one", "PATCH", "/rest/v1/patients?id=eq." + visit,
       fmt::format(R"({{"patient_profile_id":null,{}}})", claiming(mine)), "-"},
      {"copies alone on a visit of no one", "PATCH", "/rest/v1/patients?id=eq." + visit, "{" + claiming(other) + "}",
       "-"},
  };
  for (const auto& s : steps) {
    auto answer = server.send(s.method, s.target, s.body, reception);
    // An insert and an update may answer with different codes, so any status from 200 to 299 is
    // accepted.
    EXPECT_EQ(answer.status / 100, 2u) << s.name << ": " << answer.body;
    // The expected text is read from the person's own row, so the check does not depend on what
    // the request claimed.
    EXPECT_EQ(c.copies(visit), c.copies_of(s.carries)) << s.name;
  }
}

// What a person owes follows their visits when a visit moves to another
// person, leaves one, is deleted or is registered for them: each person it
// named owes what their visits add up to. A moved visit carries its person's
// uuid and MRN, and none once it is no one's.
TEST(MoneyRules, APersonsDebtFollowsTheirVisits) {
  GatewayServer server(money_db());
  MoneyClinic c;
  auto first = c.person();
  auto second = c.person();
  // `visit` plants a visit that belongs to no one, so the person is set by a second statement.
  // That update names the person alone, and the copies of uuid and MRN must follow from it.
  auto visit_of = [&](const std::string& who, std::string_view net) {
    auto visit = c.visit(net, "0", "unpaid", "0");
    auto named =
        c.db.sql("update public.patients set patient_profile_id = $2::bigint where id = $1::bigint", visit, who);
    EXPECT_TRUE(named) << named.error().message;
    return visit;
  };
  auto moving = visit_of(first, "5000");
  // The first person now has 5000 + 3000 = 8000 owing, and the second has nothing.
  auto staying = visit_of(first, "3000");
  // A ledger entry written for the visit outlives it (its visit set to none).
  auto entry = c.entry("-10", "charge", "S-gone", staying);
  // Brings the stored debts in line once, so that from here on any difference is due to the steps.
  // The steps themselves do not call this function.
  ASSERT_TRUE(
      c.db.sql("select public.refresh_profile_outstanding(id) from public.patient_profiles"
               " where id in ($1::bigint, $2::bigint)",
               first, second));
  auto debts = [&] {
    // For each person, the stored debt and the debt worked out afresh, as stored/computed.
    // Ordering by id puts `first` before `second`, since ids are handed out upwards.
    return c.db.value(
        "select string_agg(outstanding_balance || '/' || public.person_owes(id), ' ' order by id)"
        " from public.patient_profiles where id in ($1::bigint, $2::bigint)",
        first, second);
  };
  // ASSERT, because the expected texts of the steps count on from this starting point.
  ASSERT_EQ(debts(), "8000.00/8000.00 0.00/0.00");
  ASSERT_EQ(c.copies(moving), c.copies_of(first));
  // Chosen while all the visits are still there. Worked out after the delete, it could turn out to
  // be an id that was used before.
  const auto registered = c.db.value("select coalesce(max(id), 0) + 1 from public.patients");
  // The debts run on from 8000 and 0. Moving the visit of 5000 gives 3000 and 5000; deleting the
  // one of 3000 gives 0 and 5000; taking the moved visit from its person gives 0 and 0;
  // registering one of 2000 for the second person gives 0 and 2000. Both sides of a move are
  // checked, as the person who loses the visit must be updated too.
  const struct {
    std::string name;
    std::string method;
    std::string target;
    std::string body;
    // Whose token sends the step: the admin for the delete, the receptionist for the others.
    std::string by;
    std::string debts;
    std::string carries;  // whose uuid and MRN the moving visit carries after the step
  } steps[] = {
      {"a visit moved to another person", "PATCH", "/rest/v1/patients?id=eq." + moving,
       fmt::format(R"({{"patient_profile_id":{}}})", second), c.reception, "3000.00/3000.00 5000.00/5000.00", second},
      {"a visit deleted", "DELETE", "/rest/v1/patients?id=eq." + staying, "", c.admin, "0.00/0.00 5000.00/5000.00",
       second},
      {"a visit no longer anyone's", "PATCH", "/rest/v1/patients?id=eq." + moving, R"({"patient_profile_id":null})",
       c.reception, "0.00/0.00 0.00/0.00", "-"},
      {"a visit registered for a person", "POST", "/rest/v1/patients",
       fmt::format(R"({{"id":{},"organization_id":"{}","patient_profile_id":{},"slip_number":"S-{}",)"
                   R"("first_name":"Ada","surname":"Obi","age":"30","sex":"F","phone":"0803","total_amount":2000,)"
                   R"("net_amount":2000}})",
                   registered, c.org, second, registered),
       c.reception, "0.00/0.00 2000.00/2000.00", "-"},
  };
  for (const auto& s : steps) {
    auto answer = server.send(s.method, s.target, s.body, bearer(user_token(s.by)));
    EXPECT_EQ(answer.status / 100, 2u) << s.name << ": " << answer.body;
    EXPECT_EQ(debts(), s.debts) << s.name;
    // The last step registers another visit, so the moving one still belongs to no one there and
    // carries nothing.
    EXPECT_EQ(c.copies(moving), c.copies_of(s.carries)) << s.name;
  }
  // The coalesce tells apart an entry whose visit was set to null, which reads `none`, from one
  // that still names the deleted visit.
  EXPECT_EQ(c.db.value("select coalesce(patient_id::text, 'none') from public.billing_ledger_transactions"
                       " where id = $1",
                       sdb::uuid(entry)),
            "none");
}

// Rows of another clinic naming a visit and a person of this one (a PC's
// push wrote them past the keys): a payment and a write-off of the visit and
// a visit of the person. The service role's roads, past the row policies,
// count the visit's and the person's own clinic's rows alone: what is still
// owing, the caches the payment and write-off rows move and the person's debt.
TEST(MoneyRules, AServiceTokensRoadsCountTheClinicsOwnRowsAlone) {
  GatewayServer server(money_db());
  MoneyClinic c;
  // Takes its id from a range of its own, 70000001 to 79999999, apart from those of `person` and
  // of the other clinic.
  auto person = c.db.value(
      "insert into public.patient_profiles (id, organization_id, first_name, surname, mrn)"
      " select n, $1, 'Ada', 'Obi', gen_random_uuid()"
      " from (select coalesce(max(id), 70000000) + 1 as n from public.patient_profiles"
      "        where id between 70000001 and 79999999) next returning id",
      sdb::uuid(c.org));
  // The person's debt now rests on this visit of 5000, the only one of the clinic that names them.
  ASSERT_TRUE(
      c.db.sql("update public.patients set patient_profile_id = $2::bigint where id = $1::bigint", c.owing, person));
  {
    // The rows are written in one transaction of a sync session, and the block ends that session
    // before the server is asked anything.
    auto pushed = c.db.as_sync("another-clinics-pc");
    // The statements share one list of values: the other clinic, the visit and the person. The
    // amounts are large enough to show if they were counted: 5000 would fill the whole bill, and
    // 700000 would swamp the person's debt. The condition on $2 in the last one holds for visit
    // ids, which start at 1.
    for (std::string_view statement : {
             "insert into public.visit_payments (id, organization_id, patient_id, amount, method, received_at, stage)"
             " values (gen_random_uuid(), $1, $2::bigint, 5000, 'pos', now(), 'later')",
             "insert into public.write_offs (id, organization_id, patient_id, amount, category, reason,"
             " written_off_at) values (gen_random_uuid(), $1, $2::bigint, 1000, 'hardship', 'x', now())",
             "insert into public.patients (id, organization_id, patient_profile_id, slip_number, first_name, surname,"
             " age, sex, phone, total_amount, net_amount, paid_amount, payment_status)"
             " select (select max(id) + 1 from public.patients), $1, $3::bigint, 'X-1', 'Ada', 'Obi', '30', 'F',"
             " '0803', 700000, 700000, 0, 'unpaid' where $2::bigint > 0",
         }) {
      auto written = pushed.query(statement, sdb::uuid(c.other), c.owing, person);
      EXPECT_TRUE(written) << statement << ": " << written.error().message;
    }
    // Until the commit, the server's own connections would not see these rows, and the test would
    // pass without trying anything.
    ASSERT_TRUE(pushed.commit());
  }
  const auto service = bearer(token({{"role", "service_role"}}));
  // If the other clinic's 5000 counted, the visit would seem settled and the first payment would
  // be too much. The write-off of 500 names no approver and is over the clinic's threshold, yet it
  // is expected to pass for the service role.
  const struct {
    std::string name;
    std::string target;
    std::string body;
    unsigned status;
  } steps[] = {
      {"a payment through its function", "/rest/v1/rpc/apply_visit_payments",
       R"({"p_payments":[)" + c.payment_row(c.owing, "1000") + "]}", 200},
      {"a write-off through its function", "/rest/v1/rpc/apply_write_off",
       R"({"p_rows":[)" + c.write_off_row(c.owing, "500") + "]}", 200},
      {"a payment row", "/rest/v1/visit_payments", c.payment_row(c.owing, "500"), 201},
      {"the person's debt worked out again", "/rest/v1/rpc/refresh_profile_outstanding",
       R"({"p_profile_id":)" + person + "}", 200},
  };
  for (const auto& s : steps) {
    auto answer = server.send("POST", s.target, s.body, service);
    EXPECT_EQ(answer.status, s.status) << s.name << ": " << answer.body;
  }
  // 1000 + 500 = 1500 paid and 500 written off, with neither the foreign 5000 nor the foreign 1000
  // in it. The method stays cash although the foreign payment was by `pos`. The casts fix two
  // decimals, so the text does not depend on the scale the columns hold.
  EXPECT_EQ(c.db.value("select concat_ws(',', paid_amount::numeric(20, 2), payment_status, payment_method,"
                       " written_off_amount::numeric(20, 2)) from public.patients where id = $1::bigint",
                       c.owing),
            "1500.00,partial,cash,500.00");
  // 5000 - 1500 - 500 = 3000, with the other clinic's visit of 700000 left out.
  EXPECT_EQ(c.db.value("select outstanding_balance::numeric(20, 2) from public.patient_profiles where id = $1::bigint",
                       person),
            "3000.00");
}

// The service role is trusted with balances and caches, but not with money
// the readers cannot carry.
TEST(MoneyRules, NoRoadWritesMoneyPastWhatTheReadersCarry) {
  GatewayServer server(money_db());
  MoneyClinic c;
  // The same request from a clinic member is refused with P0001, since members may not set a
  // balance at all. For the service role that rule does not apply, and what stops 1e17 is the
  // range of the column's check.
  auto answer = server.send("PATCH", "/rest/v1/billing_accounts?id=eq." + c.wallet, R"({"balance":1e17})",
                            bearer(token({{"role", "service_role"}})));
  EXPECT_EQ(answer.status, 400) << answer.body;
  // 23514 is PostgreSQL's code for a broken check constraint, so here the refusal comes from a
  // constraint and not from a rule's exception.
  EXPECT_EQ(text_member(answer.body, "code"), "23514") << answer.body;
  EXPECT_EQ(c.db.value("select balance from public.billing_accounts where id = $1", sdb::uuid(c.wallet)), "0");

  // Nor with a visit's bill in fractions of a kobo.
  const auto service = bearer(token({{"role", "service_role"}}));
  // Taken after the balance request, so the comparison at the end covers the two bills alone.
  const auto before = c.money();
  // In both cases the sums agree, so the fraction is the one thing wrong: 0.004 - 0 = 0.004, and
  // 5000 - 0.001 = 4999.999.
  const struct {
    std::string name;
    std::string method;
    std::string target;
    std::string body;
  } bills[] = {
      {"a visit owing less than a kobo", "POST", "/rest/v1/patients", c.visit_row("0.004", "0", "0.004")},
      {"a bill cut by a tenth of a kobo", "PATCH", "/rest/v1/patients?id=eq." + c.owing,
       R"({"discount_amount":0.001,"net_amount":4999.999})"},
  };
  for (const auto& b : bills) {
    auto refused = server.send(b.method, b.target, b.body, service);
    EXPECT_EQ(refused.status, 400) << b.name << ": " << refused.body;
    EXPECT_TRUE(text_member(refused.body, "message").starts_with("INVALID_VISIT_AMOUNT"))
        << b.name << ": " << refused.body;
  }
  // One comparison after both requests is enough to show that neither stored a visit nor changed
  // the bill of the one that is owing.
  EXPECT_EQ(c.money(), before);
}

}  // namespace
}  // namespace zizo::server::rest
