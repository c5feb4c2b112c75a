// The wallet's money over HTTP: deposits, department charges and reversals
// with every refusal a desk may meet, the company settlement's audit entry,
// two reversals of one entry at once, and sixteen desks on one wallet.

#include "said.hpp"
#include "wallet_clinic.hpp"

#include "zizo/testing/eventually.hpp"
#include "zizo/testing/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::desk {
namespace {

using namespace test_support;

constexpr std::string_view kClosed = "This wallet is closed. Reopen it before charging it or taking money into it.";

// The newest ledger entry of a wallet of the type, as "amount|description|reference|method|created_by|patient".
std::string last_entry(WalletClinic& c, const std::string& wallet, std::string_view type) {
  return c.db().value(
      "select concat_ws('|', round(amount * 100)::bigint, description, coalesce(reference_id, '-'),"
      " coalesce(payment_method, '-'), created_by, coalesce(patient_id::text, '-'))"
      " from public.billing_ledger_transactions where billing_account_id = $1 and type = $2"
      " order by created_at desc limit 1",
      sdb::uuid(wallet), std::string(type));
}

std::string entry_id(WalletClinic& c, const std::string& wallet, std::string_view type) {
  return c.db().value(
      "select id from public.billing_ledger_transactions where billing_account_id = $1 and type = $2"
      " order by created_at desc limit 1",
      sdb::uuid(wallet), std::string(type));
}

TEST(WalletMoney, ACallerWithoutAClinicIsNotAllowedAndNothingIsWritten) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  WalletClinic c;
  auto wallet = c.wallet("individual", "1000");
  auto visit = c.visit();
  auto nobody = desk_token(db.person("", "reception", "Lone Ranger"));
  auto unknown = desk_token(db.new_uuid());  // signed in, no profile at all
  for (const auto& token : {nobody, unknown}) {
    for (const auto& body : {deposit_body(wallet, 250000), deposit_body(wallet, 0), charge_body(wallet, visit, 100),
                             reverse_body(db.new_uuid())}) {
      EXPECT_EQ(wallet_said(desk.command(body, token)), wallet_said(403, kNotAllowed)) << body;
    }
  }
  EXPECT_EQ(c.balance(wallet), "100000");
  EXPECT_EQ(c.rows("billing_ledger_transactions"), "0");
  EXPECT_EQ(c.rows("external_department_charges"), "0");
}

TEST(WalletMoney, ADepositOfNothingOrLessIsRefusedBeforeAnyStatement) {
  DeskServer desk;
  WalletClinic c;
  auto wallet = c.wallet();
  auto user = desk_token(c.reception);
  for (std::int64_t kobo : {std::int64_t{0}, std::int64_t{-500}, INT64_MIN}) {
    EXPECT_EQ(wallet_said(desk.command(deposit_body(wallet, kobo), user)),
              wallet_said(422, wallet_refused("Deposit amount must be a positive number")))
        << kobo;
  }
  EXPECT_EQ(c.balance(wallet), "0");
}

TEST(WalletMoney, ADepositPastTheMoneyRangeIsRefusedAsOutOfRange) {
  DeskServer desk;
  WalletClinic c;
  auto wallet = c.wallet();
  auto user = desk_token(c.reception);
  for (std::int64_t kobo : {INT64_MAX, std::int64_t{1'000'000'000'000'000}}) {
    EXPECT_EQ(wallet_said(desk.command(deposit_body(wallet, kobo), user)),
              wallet_said(422, wallet_refused("Deposit amount is out of range")))
        << kobo;
  }
  EXPECT_EQ(c.balance(wallet), "0");
}

// A balance the clinic's reads cannot carry is never written: the deposit
// that would leave the range is refused, and the wallet reads as it was.
TEST(WalletMoney, ABalanceNeverLeavesTheMoneyRange) {
  DeskServer desk;
  WalletClinic c;
  auto user = desk_token(c.reception);
  auto full = c.wallet("individual", "92233720368547000");
  EXPECT_EQ(wallet_said(desk.command(deposit_body(full, 999'999'999'999'999), user)),
            wallet_said(422, wallet_refused("BALANCE_OUT_OF_RANGE: the wallet's balance would leave the money range")));
  auto roomy = c.wallet();
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(wallet_said(desk.command(deposit_body(roomy, 999'999'999'999'999), user)), wallet_said(200, kWalletDone));
  EXPECT_EQ(c.balance(full), "9223372036854700000");
  EXPECT_EQ(c.balance(roomy), "1999999999999998");
  auto read = desk.query(wallet_query_body({{"wallet_query", "desk"}, {"since", "2020-01-01T00:00:00Z"}}), user);
  EXPECT_EQ(read.status, 200u) << read.body;
  EXPECT_EQ(c.rows("billing_ledger_transactions"), "2");
}

TEST(WalletMoney, ACompanyDepositIsLedgeredAndAuditedAsTheCompanySettling) {
  DeskServer desk;
  WalletClinic c;
  auto company = c.wallet("corporate", "0", "0", "Zenith Staff");
  auto user = desk_token(c.reception);
  EXPECT_EQ(wallet_said(desk.command(deposit_body(company, 250000), user)), wallet_said(200, kWalletDone));
  EXPECT_EQ(c.balance(company), "250000");
  EXPECT_EQ(last_entry(c, company, "deposit"), "250000|Top-up deposit|-|cash|Tunde Bello|-");
  EXPECT_EQ(c.db().value("select concat_ws('|', action, entity_type, entity_id, entity_label, actor_id, actor_name,"
                         " after::text, coalesce(reason, '<null>'), origin)"
                         " from public.audit_log where entity_id = $1::text",
                         sdb::uuid(company)),
            "billing.corporate_settled|billing_account|" + company + "|Zenith Staff|" + c.reception +
                R"(|Tunde Bello|{"amount": 2500, "method": "cash", "balance_before": 0}|<null>|cloud)");

  // The notes are the description and the reason, trimmed; the balance
  // before is the one read before the deposit.
  EXPECT_EQ(wallet_said(desk.command(deposit_body(company, 150050, "  cheque 0042  ", "transfer"), user)),
            wallet_said(200, kWalletDone));
  EXPECT_EQ(last_entry(c, company, "deposit"), "150050|cheque 0042|-|transfer|Tunde Bello|-");
  EXPECT_EQ(c.db().value("select after::text || '|' || reason from public.audit_log where entity_id = $1::text"
                         " order by created_at desc limit 1",
                         sdb::uuid(company)),
            R"({"amount": 1500.5, "method": "transfer", "balance_before": 2500}|cheque 0042)");
  EXPECT_EQ(c.balance(company), "400050");
}

TEST(WalletMoney, OtherWalletsTakeDepositsWithoutAnAuditEntry) {
  DeskServer desk;
  WalletClinic c;
  auto family = c.wallet("family", "10.5");
  EXPECT_EQ(wallet_said(desk.command(deposit_body(family, 1, "   "), desk_token(c.unnamed))),
            wallet_said(200, kWalletDone));
  EXPECT_EQ(c.balance(family), "1051");
  // A caller without a name is "Staff".
  EXPECT_EQ(last_entry(c, family, "deposit"), "1|Top-up deposit|-|cash|Staff|-");
  EXPECT_EQ(c.rows("audit_log"), "0");
}

TEST(WalletMoney, DepositsIntoWalletsTheClinicCannotUseAreRefused) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  WalletClinic c;
  WalletClinic other("Elsewhere Labs");
  auto theirs = other.wallet("corporate", "500");
  auto closed = c.wallet();
  c.close(closed);
  auto user = desk_token(c.reception);
  const struct {
    std::string wallet;
    std::string detail;
  } cases[] = {
      {db.new_uuid(), "Billing account not found"},
      {"not-a-uuid", "Billing account not found"},
      {theirs, "Billing account not found"},
      {closed, "BILLING_ACCOUNT_CLOSED: this wallet is closed"},
  };
  for (const auto& w : cases) {
    EXPECT_EQ(wallet_said(desk.command(deposit_body(w.wallet, 5000), user)), wallet_said(422, wallet_refused(w.detail)))
        << w.wallet;
  }
  EXPECT_EQ(other.balance(theirs), "50000");
  EXPECT_EQ(other.rows("audit_log"), "0");
  EXPECT_EQ(c.rows("billing_ledger_transactions"), "0");
}

TEST(WalletMoney, AWalletChargeGoesDownToTheCreditLimitAndNoFurther) {
  DeskServer desk;
  WalletClinic c;
  auto tight = c.wallet("individual", "1000", "200");
  auto roomy = c.wallet("individual", "1000", "500");
  auto visit = c.visit();
  auto user = desk_token(c.reception);
  EXPECT_EQ(wallet_said(desk.command(charge_body(tight, visit, 150000), user)),
            wallet_said(422, wallet_refused("Insufficient wallet balance. Available credit: ₦1,200")));
  EXPECT_EQ(c.balance(tight), "100000");
  EXPECT_EQ(c.rows("external_department_charges"), "0");

  EXPECT_EQ(
      wallet_said(desk.command(charge_body(roomy, visit, 150000, "wallet", "pharmacy", "R-1042", " Amoxil "), user)),
      wallet_said(200, kWalletDone));
  EXPECT_EQ(c.balance(roomy), "-50000");
  EXPECT_EQ(last_entry(c, roomy, "charge"), "-150000|PHARMACY Bill - Ref: R-1042|R-1042|wallet|Tunde Bello|" + visit);
  EXPECT_EQ(c.db().value("select concat_ws('|', patient_id, billing_account_id, department, receipt_number,"
                         " round(amount * 100)::bigint, payment_method, status, description, created_by)"
                         " from public.external_department_charges where organization_id = $1",
                         sdb::uuid(c.org)),
            visit + "|" + roomy + "|pharmacy|R-1042|150000|wallet|paid|Amoxil|Tunde Bello");
}

TEST(WalletMoney, AChargePaidOtherwiseRecordsOnlyTheDepartmentsCharge) {
  DeskServer desk;
  WalletClinic c;
  auto wallet = c.wallet("individual", "1000");
  auto visit = c.visit();
  auto user = desk_token(c.reception);
  for (std::string_view method : {"cash", "Wallet", " wallet"}) {
    EXPECT_EQ(wallet_said(desk.command(charge_body(wallet, visit, 5000, method, "radiology", "X-9", "  "), user)),
              wallet_said(200, kWalletDone))
        << method;
  }
  EXPECT_EQ(c.balance(wallet), "100000");
  EXPECT_EQ(c.rows("billing_ledger_transactions"), "0");
  EXPECT_EQ(c.value("select count(*) from public.external_department_charges where organization_id = $1"
                    " and billing_account_id is null and description is null"),
            "3");
}

TEST(WalletMoney, ChargesTheWalletOrTheClinicCannotTakeAreRefused) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  WalletClinic c;
  WalletClinic other("Elsewhere Labs");
  auto theirs = other.wallet("individual", "5000");
  auto their_visit = other.visit();
  // Room on its credit, so only its being closed stops a charge.
  auto closed = c.wallet("individual", "0", "500");
  c.close(closed);
  auto wallet = c.wallet("individual", "5000");
  auto visit = c.visit();
  auto user = desk_token(c.reception);
  const struct {
    std::string body;
    std::string detail;
  } cases[] = {
      {charge_body(wallet, visit, -1), "Charge amount must be a positive number"},
      {charge_body(wallet, visit, -150000, "cash"), "Charge amount must be a positive number"},
      {charge_body(closed, visit, 100), std::string(kClosed)},
      {charge_body(db.new_uuid(), visit, 100), "Billing account not found"},
      {charge_body(theirs, visit, 100), "Billing account not found"},
      {charge_body(wallet, "12x", 100), R"(invalid input syntax for type bigint: "12x")"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(wallet_said(desk.command(k.body, user)), wallet_said(422, wallet_refused(k.detail))) << k.body;
  }
  // Another clinic's visit is no patient of this one: its charge never lands.
  auto foreign = desk.command(charge_body(wallet, their_visit, 100), user);
  EXPECT_EQ(foreign.status, 422) << foreign.body;
  EXPECT_EQ(other.balance(theirs), "500000");
  EXPECT_EQ(c.balance(wallet), "500000");
  EXPECT_EQ(c.rows("external_department_charges"), "0");
  EXPECT_EQ(c.rows("billing_ledger_transactions"), "0");
}

// Charges are zero or more: a department's charge of nothing (a waived test)
// is recorded and moves no money, so it writes no entry in the wallet's
// ledger (an entry moves one kobo at least).
TEST(WalletMoney, AChargeOfNothingIsRecordedAndMovesNoMoney) {
  DeskServer desk;
  WalletClinic c;
  auto wallet = c.wallet("individual", "5000");
  auto visit = c.visit();
  EXPECT_EQ(wallet_said(desk.command(charge_body(wallet, visit, 0), desk_token(c.reception))),
            wallet_said(200, kWalletDone));
  EXPECT_EQ(c.balance(wallet), "500000");
  EXPECT_EQ(c.rows("external_department_charges"), "1");
  EXPECT_EQ(last_entry(c, wallet, "charge"), "<no row>");
}

TEST(WalletMoney, AReversalCreditsTheChargeBackOnce) {
  DeskServer desk;
  WalletClinic c;
  auto wallet = c.wallet("individual", "1000", "500");
  auto visit = c.visit();
  auto user = desk_token(c.reception);
  ASSERT_EQ(desk.command(charge_body(wallet, visit, 150000), user).body, kWalletDone);
  auto charge = entry_id(c, wallet, "charge");

  EXPECT_EQ(wallet_said(desk.command(reverse_body(charge), desk_token(c.unnamed))), wallet_said(200, kWalletDone));
  EXPECT_EQ(c.balance(wallet), "100000");
  EXPECT_EQ(last_entry(c, wallet, "reversal"), "150000|Reversal of \"PHARMACY Bill - Ref: R-1042\": wrong patient|" +
                                                   charge + "|wallet|Reception Desk|" + visit);

  std::string upper = c.db().value("select upper($1)", charge);
  auto reversal = entry_id(c, wallet, "reversal");
  ASSERT_EQ(desk.command(deposit_body(wallet, 250000), user).body, kWalletDone);
  auto deposit = entry_id(c, wallet, "deposit");
  const struct {
    std::string id;
    std::string detail;
  } cases[] = {
      {charge, "That transaction has already been reversed"},
      {upper, "That transaction has already been reversed"},
      {"{" + charge + "}", "That transaction has already been reversed"},
      {reversal, "That entry is itself a reversal"},
      {deposit, "Reversing a deposit is not supported yet. Record a withdrawal instead."},
      {"random text", "That transaction could not be found"},
      {c.db().new_uuid(), "That transaction could not be found"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(wallet_said(desk.command(reverse_body(k.id), user)), wallet_said(422, wallet_refused(k.detail))) << k.id;
  }
  EXPECT_EQ(c.balance(wallet), "350000");
  EXPECT_EQ(c.value("select count(*) from public.billing_ledger_transactions where organization_id = $1"
                    " and type = 'reversal'"),
            "1");
}

// A charge given back (its debit reversed) is charged again as any other:
// the new charge takes its amount with a debit of its own, once.
TEST(WalletMoney, ARefundedChargeIsChargedAgainByItsAmount) {
  DeskServer desk;
  WalletClinic c;
  auto wallet = c.wallet("individual", "1000");
  auto visit = c.visit();
  auto user = desk_token(c.reception);
  ASSERT_EQ(desk.command(charge_body(wallet, visit, 50000), user).body, kWalletDone);
  ASSERT_EQ(desk.command(reverse_body(entry_id(c, wallet, "charge")), user).body, kWalletDone);
  ASSERT_EQ(c.balance(wallet), "100000");

  EXPECT_EQ(wallet_said(desk.command(charge_body(wallet, visit, 50000), user)), wallet_said(200, kWalletDone));
  EXPECT_EQ(c.balance(wallet), "50000");
  EXPECT_EQ(c.ledger_sum(wallet), "-50000");  // the two debits and the one reversal
  EXPECT_EQ(c.rows("external_department_charges"), "2");
  EXPECT_EQ(c.value("select count(*) from public.billing_ledger_transactions where organization_id = $1"
                    " and type = 'charge'"),
            "2");
}

TEST(WalletMoney, ReversalsOfEntriesWithoutDetailsOrOfOtherClinicsAndClosedWallets) {
  DeskServer desk;
  WalletClinic c;
  WalletClinic other("Elsewhere Labs");
  auto wallet = c.wallet("individual", "100");
  auto user = desk_token(c.reception);
  auto plain = c.db().new_uuid();
  auto zero = c.db().new_uuid();
  auto closing = c.wallet("individual", "0");
  auto in_closed = c.db().new_uuid();
  auto theirs_wallet = other.wallet("individual", "0");
  auto theirs = c.db().new_uuid();
  auto plant = [&](const std::string& id, const std::string& org, const std::string& w, std::string_view naira,
                   std::string_view description) {
    auto made = c.db().sql(
        "insert into public.billing_ledger_transactions (id, organization_id, billing_account_id, type, amount,"
        " description, payment_method) values ($1, $2, $3, 'charge', $4::numeric, $5, '')",
        sdb::uuid(id), sdb::uuid(org), sdb::uuid(w), std::string(naira), std::string(description));
    EXPECT_TRUE(made) << made.error().message;
  };
  plant(plain, c.org, wallet, "-20", "");
  plant(zero, c.org, wallet, "0", "Nothing");
  plant(in_closed, c.org, closing, "-5", "Lab");
  plant(theirs, other.org, theirs_wallet, "-5", "Lab");
  c.close(closing);

  EXPECT_EQ(wallet_said(desk.command(reverse_body(plain, ""), user)), wallet_said(200, kWalletDone));
  EXPECT_EQ(last_entry(c, wallet, "reversal"), "2000|Reversal of \"transaction\": |" + plain + "|-|Tunde Bello|-");
  EXPECT_EQ(c.balance(wallet), "12000");
  EXPECT_EQ(wallet_said(desk.command(reverse_body(zero), user)),
            wallet_said(422, wallet_refused("That transaction has no amount to reverse")));
  EXPECT_EQ(wallet_said(desk.command(reverse_body(in_closed), user)), wallet_said(422, wallet_refused(kClosed)));
  EXPECT_EQ(wallet_said(desk.command(reverse_body(theirs), user)),
            wallet_said(422, wallet_refused("That transaction could not be found")));
  EXPECT_EQ(other.rows("billing_ledger_transactions"), "1");
}

// A debit that a visit's payment still stands on is not given back (the visit
// would stay paid by money the wallet has again); once the visit's payment is
// taken back, the debit is reversed as any other.
TEST(WalletMoney, ADebitThatStillPaysAVisitIsNotReversed) {
  DeskServer desk;
  WalletClinic c;
  auto wallet = c.wallet("individual", "1000");
  auto visit = c.visit("2025-01-31T08:00:00Z", wallet);
  auto debit = c.db().new_uuid();
  auto tender = c.db().new_uuid();
  c.run(
      "insert into public.billing_ledger_transactions (id, organization_id, billing_account_id, patient_id, type,"
      " amount, description, reference_id, payment_method)"
      " values ($1, $2, $3, $4::bigint, 'charge', -500, 'Diagnostics Charge - Slip: S-1', 'S-1', 'wallet')",
      sdb::uuid(debit), sdb::uuid(c.org), sdb::uuid(wallet), visit);
  c.run(
      "insert into public.visit_payments (id, organization_id, patient_id, amount, method, billing_account_id,"
      " ledger_transaction_id, received_at, stage)"
      " values ($1, $2, $3::bigint, 500, 'wallet', $4, $5, now(), 'registration')",
      sdb::uuid(tender), sdb::uuid(c.org), visit, sdb::uuid(wallet), sdb::uuid(debit));
  auto user = desk_token(c.reception);
  const std::string kPaysAVisit =
      "That transaction paid for a visit. Reverse the visit's payment first, then this transaction.";
  EXPECT_EQ(wallet_said(desk.command(reverse_body(debit), user)), wallet_said(422, wallet_refused(kPaysAVisit)));
  // Taken back in part, the payment still stands on the debit.
  auto part_back = c.db().new_uuid();
  c.run(
      "insert into public.visit_payments (id, organization_id, patient_id, amount, method, received_at, stage,"
      " reverses_id) values ($1, $2, $3::bigint, -200, 'wallet', now(), 'later', $4)",
      sdb::uuid(part_back), sdb::uuid(c.org), visit, sdb::uuid(tender));
  EXPECT_EQ(wallet_said(desk.command(reverse_body(debit), user)), wallet_said(422, wallet_refused(kPaysAVisit)));
  EXPECT_EQ(c.balance(wallet), "100000");
  EXPECT_EQ(c.rows("billing_ledger_transactions"), "1");

  c.run("delete from public.visit_payments where id = $1", sdb::uuid(part_back));
  c.run(
      "insert into public.visit_payments (id, organization_id, patient_id, amount, method, received_at, stage,"
      " reverses_id) values (gen_random_uuid(), $1, $2::bigint, -500, 'wallet', now(), 'later', $3)",
      sdb::uuid(c.org), visit, sdb::uuid(tender));
  EXPECT_EQ(wallet_said(desk.command(reverse_body(debit), user)), wallet_said(200, kWalletDone));
  EXPECT_EQ(c.balance(wallet), "150000");
}

// Holds the wallet's row lock on a connection of its own until released, so
// that requests reaching the wallet wait for it.
class WalletLockHolder {
 public:
  WalletLockHolder(DeskDb& db, const std::string& wallet) : tx_(begin(db)) {
    auto locked = tx_.query("select 1 from public.billing_accounts where id = $1 for update", sdb::uuid(wallet));
    EXPECT_TRUE(locked) << locked.error().message;
  }
  void release() { EXPECT_TRUE(tx_.commit()); }

 private:
  static sdb::Tx begin(DeskDb& db) {
    auto tx = sdb::Tx::begin(db.admin());
    if (!tx) ADD_FAILURE() << tx.error().message;
    return std::move(*tx);
  }
  sdb::Tx tx_;
};

// Waits until `count` statements of the database wait for a lock.
bool lock_waiters(DeskDb& db, int count) {
  return testing::eventually([&] {
    return db.value(
               "select count(*) from pg_stat_activity where datname = current_database() and wait_event_type = "
               "'Lock'") == std::to_string(count);
  });
}

TEST(WalletMoney, TwoOverlappingReversalsOfOneEntryCreditItOnce) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  WalletClinic c;
  auto wallet = c.wallet("individual", "1000", "500");
  auto visit = c.visit();
  auto user = desk_token(c.reception);
  ASSERT_EQ(desk.command(charge_body(wallet, visit, 150000), user).body, kWalletDone);
  auto charge = entry_id(c, wallet, "charge");

  // Both desks are inside their transactions before either credits: the
  // first waits for the wallet, the second for the entry the first holds.
  WalletLockHolder holder(db, wallet);
  auto first = std::async(std::launch::async, [&] { return desk.command(reverse_body(charge), user); });
  auto second = std::async(std::launch::async, [&] { return desk.command(reverse_body(charge, "again"), user); });
  ASSERT_TRUE(lock_waiters(db, 2));
  holder.release();
  std::vector<std::string> answers{wallet_said(first.get()), wallet_said(second.get())};
  EXPECT_THAT(answers, ::testing::UnorderedElementsAre(
                           wallet_said(200, kWalletDone),
                           wallet_said(422, wallet_refused("That transaction has already been reversed"))));
  EXPECT_EQ(c.balance(wallet), "100000");
  EXPECT_EQ(c.ledger_sum(wallet), "0");  // the charge and its one reversal
}

TEST(WalletMoney, SixteenDesksOnOneWalletLeaveTheBalanceTheLedgerAddsUpTo) {
  DeskServer desk;
  WalletClinic c;
  auto wallet = c.wallet("corporate", "0", "1000000");
  auto visit = c.visit();
  auto user = desk_token(c.reception);
  constexpr int kDesks = 16;
  constexpr int kEach = 6;
  std::vector<std::future<int>> desks;
  for (int d = 0; d < kDesks; ++d) {
    desks.push_back(std::async(std::launch::async, [&, d] {
      int done = 0;
      for (int i = 0; i < kEach; ++i) {
        auto body = (d + i) % 2 == 0 ? deposit_body(wallet, 10000 + d * 100 + i)
                                     : charge_body(wallet, visit, 7000 + d * 10 + i, "wallet", "pharmacy",
                                                   "R-" + std::to_string(d) + "-" + std::to_string(i));
        if (desk.command(body, user).body == kWalletDone) ++done;
      }
      return done;
    }));
  }
  int done = 0;
  for (auto& d : desks) done += d.get();
  EXPECT_EQ(done, kDesks * kEach);
  EXPECT_EQ(c.rows("billing_ledger_transactions"), std::to_string(kDesks * kEach));
  EXPECT_EQ(c.balance(wallet), c.ledger_sum(wallet));
  std::int64_t expected = 0;
  for (int d = 0; d < kDesks; ++d)
    for (int i = 0; i < kEach; ++i) expected += (d + i) % 2 == 0 ? 10000 + d * 100 + i : -(7000 + d * 10 + i);
  EXPECT_EQ(c.balance(wallet), std::to_string(expected));
}

}  // namespace
}  // namespace zizo::server::desk
